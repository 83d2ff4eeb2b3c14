// Node, with the modules transformed as for the browser: rune modules compile to Svelte's client
// runtime, so stores react in tests as they do in the pages. Nothing here needs a DOM.
import { builtinEnvironments, type Environment } from "vitest/runtime";

export default { ...builtinEnvironments.node, name: "runes", viteEnvironment: "client" } satisfies Environment;
