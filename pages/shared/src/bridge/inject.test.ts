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

// A page that rewires the language after the bridge is in: each trap records whatever page code
// gets to see (its `this` and its arguments), then behaves as the original, so the page's own
// calls still work. The token must never be among what they saw.
describe("a hostile page", () => {
  // Taken before any trap is set, so the test's own fake and checks use none of them.
  const realParse = JSON.parse;
  const realStringify = JSON.stringify;
  const realResolve = Promise.resolve.bind(Promise);
  const realApply = Reflect.apply;
  const ownKeys = Reflect.ownKeys;
  const describeOwn = Object.getOwnPropertyDescriptor;
  const getPrototypeOf = Object.getPrototypeOf;
  const functionText = Function.prototype.toString;
  const includes = String.prototype.includes;

  type Seen = (...values: unknown[]) => void;
  type Trap = [string, (seen: Seen) => () => void];

  // Replaces `owner[key]` with a recording stand-in that runs the original.
  const wrap = (owner: object, key: PropertyKey) => (seen: Seen) => {
    const original = describeOwn(owner, key)!;
    const real = original.value as (...args: unknown[]) => unknown;
    Object.defineProperty(owner, key, {
      ...original,
      value: function (this: unknown, ...args: unknown[]) {
        seen(this, ...args);
        return realApply(real, this, args);
      },
    });
    return () => Object.defineProperty(owner, key, original);
  };
  // Defines `owner[key]` anew (a method, getter or setter) and takes it away afterwards.
  const plant = (owner: object, key: PropertyKey, make: (seen: Seen) => PropertyDescriptor) => (seen: Seen) => {
    Object.defineProperty(owner, key, { ...make(seen), configurable: true });
    return () => delete (owner as Record<PropertyKey, unknown>)[key];
  };
  const showing = (seen: Seen): PropertyDescriptor => ({
    value(this: unknown, ...args: unknown[]) {
      seen(this, ...args);
      return this;
    },
    writable: true,
  });

  const TRAPS: Trap[] = [
    ["Object.prototype.toJSON", plant(Object.prototype, "toJSON", showing)],
    ["Array.prototype.toJSON", plant(Array.prototype, "toJSON", showing)],
    ["a toJSON getter on Object.prototype", plant(Object.prototype, "toJSON", (seen) => ({ get() { seen(this); return undefined; } }))],
    ...["token", "kind", "name", "args", "event", "handler", "then", "0", "1"].map((key): Trap => [
      `a setter and getter of "${key}" on Object.prototype`,
      plant(Object.prototype, key, (seen) => ({ set(value) { seen(this, value); }, get() { seen(this); return undefined; } })),
    ]),
    ["a setter of index 0 on Array.prototype", plant(Array.prototype, "0", (seen) => ({ set(value) { seen(this, value); } }))],
    ["JSON.stringify replaced", wrap(JSON, "stringify")],
    ["JSON.parse replaced", wrap(JSON, "parse")],
    ["String replaced", wrap(globalThis, "String")],
    ...(["concat", "replace", "slice", "toString", "valueOf", "includes", "indexOf"] as const).map((key): Trap => [`String.prototype.${key} replaced`, wrap(String.prototype, key)]),
    ["String.prototype[Symbol.toPrimitive]", plant(String.prototype, Symbol.toPrimitive, showing)],
    ["Promise.prototype.then replaced", wrap(Promise.prototype, "then")],
    ["Promise.reject replaced", wrap(Promise, "reject")],
    ["Reflect.apply replaced", wrap(Reflect, "apply")],
    ["Function.prototype.call replaced", wrap(Function.prototype, "call")],
    ["Function.prototype.bind replaced", wrap(Function.prototype, "bind")],
    ["Object.create replaced", wrap(Object, "create")],
    ["Array.prototype.push replaced", wrap(Array.prototype, "push")],
    ["Map.prototype.set replaced", wrap(Map.prototype, "set")],
    ["console.error replaced", wrap(console, "error")],
  ];

  // Whether the token is in a value the page got, however deep: a text, an own member (read
  // without running getters), a prototype, or a function's source.
  function holdsToken(value: unknown, visited = new Set<unknown>()): boolean {
    if (typeof value === "string") return realApply(includes, value, [TOKEN]) as boolean;
    if ((typeof value !== "object" && typeof value !== "function") || value === null || visited.has(value)) return false;
    visited.add(value);
    if (typeof value === "function" && holdsToken(realApply(functionText, value, []), visited)) return true;
    for (const key of ownKeys(value)) {
      const own = describeOwn(value, key)!;
      if ("value" in own && holdsToken(own.value, visited)) return true;
    }
    return holdsToken(getPrototypeOf(value), visited);
  }

  // A native end made of functions taken before any trap: it records each message in a table
  // with no prototype and answers every call with a fixed record.
  function hostileApp() {
    const posted = Object.create(null) as Record<number, Message>;
    let count = 0;
    const vemlo = {
      postMessage(message: string) {
        posted[count++] = realParse(message) as Message;
        return realResolve('{"state":"up","list":[1,{"a":"b"}]}');
      },
    };
    const win: FakeWindow = { webkit: { messageHandlers: { vemlo } } };
    run(win);
    return { shell: win.__VEMLO_SHELL__!, posted: () => Array.from({ length: count }, (_, i) => posted[i]) };
  }

  // What a page does with the bridge: every call, a listen that hears an event and stops.
  // Its records go in tables with no prototype, where the traps cannot reach them.
  async function use(shell: Shell) {
    const got = Object.create(null) as Record<string, unknown>;
    got.daemon_health = await shell.invoke("daemon_health");
    got.resize_panel = await shell.invoke("resize_panel", { height: 170, nested: { list: [1, "two"] } });
    got.is_maximized = await shell.op("window:is_maximized");
    got.emit = await shell.emit("x://state", { n: [1] });
    const stop = await shell.listen("x://state", (payload) => (got.heard = payload));
    shell.__deliver("x://state", { n: 2 });
    stop();
    return got;
  }

  const ANSWER = { state: "up", list: [1, { a: "b" }] };
  const EXPECTED_POSTS = [
    { kind: "command", name: "daemon_health", args: {}, token: TOKEN },
    { kind: "command", name: "resize_panel", args: { height: 170, nested: { list: [1, "two"] } }, token: TOKEN },
    { kind: "op", name: "window:is_maximized", args: {}, token: TOKEN },
    { kind: "op", name: "event:emit", args: { event: "x://state", payload: { n: [1] } }, token: TOKEN },
    { kind: "op", name: "event:listen", args: { event: "x://state", id: 1 }, token: TOKEN },
    { kind: "op", name: "event:unlisten", args: { event: "x://state", id: 1 }, token: TOKEN },
  ];

  test.each(TRAPS)("%s: sees no token, and the calls still go out whole", async (_, trap) => {
    const { shell, posted } = hostileApp();
    // A table with no prototype, so that recording never runs a trap itself.
    const recorded = Object.create(null) as Record<number, unknown>;
    let count = 0;
    const undo = trap((...values) => {
      for (let i = 0; i < values.length; i++) recorded[count++] = values[i];
    });
    let used: Awaited<ReturnType<typeof use>> | undefined;
    let failure: unknown;
    try {
      used = await use(shell);
    } catch (e) {
      failure = e;
    } finally {
      undo();
    }
    expect(failure).toBeUndefined();
    const seen = Array.from({ length: count }, (_, i) => recorded[i]);
    expect(seen.filter((value) => holdsToken(value)).map((value) => realStringify(String(value)))).toEqual([]);
    expect(posted()).toEqual(EXPECTED_POSTS);
    expect({ ...used }).toEqual({ daemon_health: ANSWER, resize_panel: ANSWER, is_maximized: ANSWER, emit: undefined, heard: { n: 2 } });
  });

  test("the check itself finds the token wherever a page could meet it", () => {
    const holder = Object.create({ deep: [{ token: TOKEN }] });
    const cases: unknown[] = [TOKEN, `{"token":"${TOKEN}"}`, { token: TOKEN }, [[TOKEN]], holder, new Function(`return "${TOKEN}"`)];
    for (const value of cases) expect(holdsToken(value)).toBe(true);
    expect(holdsToken({ token: "other", get hidden() { return TOKEN; } })).toBe(false);
  });
});
