// @vitest-environment ../shared/vitest-runes.ts
import { describe, expect, test } from "vitest";
import { ViewStack, type ViewId } from "./viewStack.svelte";

type Step = ["push", ViewId] | ["pop"];

describe("ViewStack", () => {
  test.each<[string, Step[], ViewId[]]>([
    ["starts at the main view", [], ["root"]],
    ["push opens a view on top", [["push", "account"]], ["root", "account"]],
    ["pushing the top again keeps one", [["push", "account"], ["push", "account"]], ["root", "account"]],
    ["pushing the main view at the main view does nothing", [["push", "root"]], ["root"]],
    ["a view below the top may come again", [["push", "account"], ["push", "root"]], ["root", "account", "root"]],
    ["pop at the main view keeps it", [["pop"], ["pop"]], ["root"]],
    ["pop returns to the view below", [["push", "account"], ["push", "model"], ["pop"]], ["root", "account"]],
  ])("%s", (_, steps, expected) => {
    const views = new ViewStack();
    for (const step of steps) {
      if (step[0] === "push") views.push(step[1]);
      else views.pop();
    }
    expect(views.stack).toEqual(expected);
    expect(views.top).toBe(expected[expected.length - 1]);
    expect(views.depth).toBe(expected.length - 1);
  });
});
