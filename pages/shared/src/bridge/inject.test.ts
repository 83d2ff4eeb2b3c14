// The injected script, run as the app runs it: its text with the label and token filled in, in a
// window whose native channel is a fake that records each posted message and answers when told.
import { afterEach, describe, expect, test, vi } from "vitest";
import { OUTSIDE, type Bridge } from "./bridge";
import source from "./inject.js?raw";

const TOKEN = "00112233445566778899aabbccddeeff";

type Message = { kind: string; name: string; args: Record<string, unknown>; token: unknown };
type Shell = Bridge & { __deliver(event: string, payload: unknown): void };
type FakeWindow = { webkit?: unknown; __VEMLO_SHELL__?: Shell };

// A JSON string safe inside a script, as the native side writes it.
const scriptString = (text: string) =>
  JSON.stringify(text).replace(/[<>&\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);

// Both placeholders in one pass over the file's text, so a label can never fill the token's place.
function fill(label: string): string {
  return source.replace(/__LABEL__|__TOKEN__/g, (placeholder) =>
    scriptString(placeholder === "__LABEL__" ? label : TOKEN),
  );
}

function run(win: FakeWindow, label = "panel"): string {
  const script = fill(label);
  new Function("window", script)(win);
  return script;
}

/** A window with the native channel; `heard` runs as each message arrives, before any answer. */
function app(label = "panel", heard: (message: Message, shell: Shell) => void = () => {}) {
  const posted: Message[] = [];
  const replies: Array<{ resolve: (text: unknown) => void; reject: (error: unknown) => void }> = [];
  const win: FakeWindow = {};
  const vemlo = {
    postMessage(this: unknown, message: unknown) {
      // WebKit's own checks: a bound call with one text.
      if (this !== vemlo) throw new TypeError("Illegal invocation");
      if (typeof message !== "string") throw new TypeError("the bridge posts text");
      const parsed = JSON.parse(message) as Message;
      posted.push(parsed);
      const reply = new Promise((resolve, reject) => replies.push({ resolve, reject }));
      heard(parsed, win.__VEMLO_SHELL__!);
      return reply;
    },
  };
  win.webkit = { messageHandlers: { vemlo } };
  run(win, label);
  const shell = win.__VEMLO_SHELL__!;
  return {
    win,
    shell,
    posted,
    answer: (index: number, text?: unknown) => replies[index].resolve(text),
    refuse: (index: number, error: unknown) => replies[index].reject(error),
  };
}

afterEach(() => vi.restoreAllMocks());

describe("the global", () => {
  test("is defined once, frozen, and can be neither replaced, removed nor changed", () => {
    const { win, shell } = app();
    expect(Object.getOwnPropertyDescriptor(win, "__VEMLO_SHELL__")).toMatchObject({
      writable: false,
      configurable: false,
      enumerable: false,
    });
    expect(Object.isFrozen(shell)).toBe(true);
    expect(Object.keys(shell)).toEqual(["label", "invoke", "op", "listen", "emit"]);
    expect(() => Object.assign(win, { __VEMLO_SHELL__: {} })).toThrow(TypeError);
    expect(() => delete win.__VEMLO_SHELL__).toThrow(TypeError);
    expect(() => Object.assign(shell, { invoke: () => Promise.resolve("forged") })).toThrow(TypeError);
    expect(() => Object.assign(shell, { __deliver: () => {} })).toThrow(TypeError);

    // A second injection into the same window keeps the first global.
    run(win, "chat");
    expect(win.__VEMLO_SHELL__).toBe(shell);
    expect(shell.label).toBe("panel");
  });

  test("the label stays a string whatever it holds", () => {
    const labels = [
      'pa"nel',
      "</script><script>alert('gotcha')</script>",
      "line\u2028para\u2029end",
      "back\\slash\n",
      "$& $1 $$",
      "__TOKEN__",
    ];
    for (const label of labels) {
      const win: FakeWindow = {};
      const script = run(win, label);
      expect(script).not.toContain("</script>");
      expect(win.__VEMLO_SHELL__!.label).toBe(label);
    }
  });

  test("the file has exactly one place for each of the label and the token", () => {
    expect(source.match(/__LABEL__/g)).toHaveLength(1);
    expect(source.match(/__TOKEN__/g)).toHaveLength(1);
  });
});

describe("calls", () => {
  test("each goes out as one JSON text of kind, name and arguments, with the window's token", async () => {
    const { shell, posted } = app();
    void shell.invoke("daemon_health");
    void shell.invoke("inference_set", { on: true });
    void shell.op("window:is_maximized");
    void shell.op("window:start_resize_dragging", { direction: "SouthEast" });
    void shell.emit("x://state");
    void shell.emit("x://state", { n: 1 });
    void shell.listen("daemon://health", () => {});
    expect(posted).toEqual([
      { kind: "command", name: "daemon_health", args: {}, token: TOKEN },
      { kind: "command", name: "inference_set", args: { on: true }, token: TOKEN },
      { kind: "op", name: "window:is_maximized", args: {}, token: TOKEN },
      { kind: "op", name: "window:start_resize_dragging", args: { direction: "SouthEast" }, token: TOKEN },
      { kind: "op", name: "event:emit", args: { event: "x://state", payload: null }, token: TOKEN },
      { kind: "op", name: "event:emit", args: { event: "x://state", payload: { n: 1 } }, token: TOKEN },
      { kind: "op", name: "event:listen", args: { event: "daemon://health", id: 1 }, token: TOKEN },
    ]);
  });

  test("a page that swaps JSON.stringify afterwards never sees the token", async () => {
    const { shell, posted } = app();
    const swapped = vi.spyOn(JSON, "stringify");
    void shell.invoke("daemon_health", { a: 1 });
    expect(swapped).not.toHaveBeenCalled();
    expect(posted).toHaveLength(1);
  });

  test("an answer is JSON text; an empty or missing answer is null", async () => {
    const cases: Array<[unknown, unknown]> = [
      ['{"state":"up","version":"0.9.1"}', { state: "up", version: "0.9.1" }],
      ["[1,2]", [1, 2]],
      ['"text"', "text"],
      ["null", null],
      ["", null],
      [undefined, null],
    ];
    const { shell, answer } = app();
    for (const [index, [text, want]] of cases.entries()) {
      const result = shell.invoke("daemon_health");
      answer(index, text);
      expect(await result, JSON.stringify(text)).toEqual(want);
    }
    const emitted = shell.emit("x://state");
    answer(cases.length, "null");
    expect(await emitted).toBeUndefined();
  });

  test("a refusal reaches the page as the sentence alone", async () => {
    const cases: Array<[unknown, string]> = [
      [new Error("Command nope not found"), "Command nope not found"],
      ["a start or stop is already in flight", "a start or stop is already in flight"],
      [{ message: "window:title not allowed on window chat" }, "window:title not allowed on window chat"],
      [42, "42"],
    ];
    const { shell, refuse } = app();
    for (const [index, [error, sentence]] of cases.entries()) {
      const result = shell.op("window:title");
      refuse(index, error);
      await expect(result).rejects.toBe(sentence);
    }
  });

  test("arguments that cannot be written as JSON reject with a sentence and send nothing", async () => {
    const { shell, posted } = app();
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    for (const args of [{ n: 10n }, loop]) {
      const error = await shell.invoke("resize_panel", args).then(
        () => null,
        (e: unknown) => e,
      );
      expect(typeof error).toBe("string");
      expect(error).not.toBe("");
    }
    expect(posted).toEqual([]);
  });
});

describe("listen", () => {
  test("ids are the page's own, and the handler is in place before the native side hears of it", async () => {
    const got: Array<[string, unknown]> = [];
    // The native side emits the moment it registers a listener, before it even answers.
    const { shell, posted, answer } = app("panel", (message, shell) => {
      if (message.name === "event:listen") shell.__deliver(String(message.args.event), { at: "registration" });
    });
    const health = shell.listen("daemon://health", (p) => got.push(["health", p]));
    const remote = shell.listen("remote://state", (p) => got.push(["remote", p]));
    expect(posted.map((m) => m.args)).toEqual([
      { event: "daemon://health", id: 1 },
      { event: "remote://state", id: 2 },
    ]);
    // And right after, while the listen is still unanswered.
    shell.__deliver("daemon://health", { at: "before the answer" });
    answer(0, "null");
    answer(1, "null");
    expect(typeof (await health)).toBe("function");
    expect(typeof (await remote)).toBe("function");
    shell.__deliver("daemon://health", { at: "after" });
    expect(got).toEqual([
      ["health", { at: "registration" }],
      ["remote", { at: "registration" }],
      ["health", { at: "before the answer" }],
      ["health", { at: "after" }],
    ]);
  });

  test("a stop ends its own listener only and tells the native side once", async () => {
    const { shell, posted, answer, refuse } = app();
    const got: string[] = [];
    const first = shell.listen("x://state", () => got.push("first"));
    const second = shell.listen("x://state", () => got.push("second"));
    answer(0, "null");
    answer(1, "null");
    const stop = await first;
    await second;
    stop();
    stop();
    shell.__deliver("x://state", 1);
    expect(got).toEqual(["second"]);
    expect(posted.slice(2)).toEqual([
      { kind: "op", name: "event:unlisten", args: { event: "x://state", id: 1 }, token: TOKEN },
    ]);
    // A refused unlisten is nobody's business: no unhandled rejection.
    refuse(2, new Error("event:unlisten not allowed on window chat"));
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  test("a refused listen rejects with the sentence and its handler hears nothing", async () => {
    const { shell, refuse } = app();
    const got: unknown[] = [];
    const listening = shell.listen("x://state", (p) => got.push(p));
    refuse(0, new Error("event:listen not allowed on window chat"));
    await expect(listening).rejects.toBe("event:listen not allowed on window chat");
    shell.__deliver("x://state", 1);
    expect(got).toEqual([]);
  });

  test("a handler that throws keeps the event from no other handler", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const { shell } = app();
    const got: unknown[] = [];
    void shell.listen("x://state", () => {
      throw new Error("broken handler");
    });
    void shell.listen("x://state", (p) => got.push(p));
    void shell.listen("y://state", () => got.push("wrong event"));
    shell.__deliver("x://state", { n: 1 });
    expect(got).toEqual([{ n: 1 }]);
    expect(logged).toHaveBeenCalledWith(new Error("broken handler"));
  });
});

describe("without the native channel", () => {
  test("the global is still defined and every call rejects with the outside sentence", async () => {
    const windows: FakeWindow[] = [{}, { webkit: {} }, { webkit: { messageHandlers: {} } }];
    for (const win of windows) {
      expect(() => run(win)).not.toThrow();
      const shell = win.__VEMLO_SHELL__!;
      expect(shell.label).toBe("panel");
      await expect(shell.invoke("daemon_health")).rejects.toBe(OUTSIDE);
      await expect(shell.op("window:is_maximized")).rejects.toBe(OUTSIDE);
      await expect(shell.emit("x://state")).rejects.toBe(OUTSIDE);
      const got: unknown[] = [];
      await expect(shell.listen("x://state", (p) => got.push(p))).rejects.toBe(OUTSIDE);
      shell.__deliver("x://state", 1);
      expect(got).toEqual([]);
    }
  });
});
