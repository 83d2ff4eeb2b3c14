// The chat page's model and engine stores, one each for the page's life.
import { daemon } from "$lib/app/daemon/client";
import { EngineStore } from "./engines.svelte";
import { ModelStore } from "./models.svelte";
import { NetState } from "./net.svelte";

export * from "./entries";
export * from "./rules";
export { ModelStore, REOPEN_MS } from "./models.svelte";
export { EngineStore, FOLLOW_RETRY_MS } from "./engines.svelte";
export { NetState } from "./net.svelte";

export const models = new ModelStore(daemon);
export const engines = new EngineStore(daemon);
export const netState = new NetState();

// Back online, the list may have changed while the daemon could not fetch it.
if (typeof window !== "undefined") netState.follow(window, () => void models.load());
