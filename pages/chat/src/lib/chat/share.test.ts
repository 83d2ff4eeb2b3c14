// @vitest-environment jsdom
// Sharing a chat: only an https link is taken, the id stays one path segment, and the copy tries
// each clipboard way in turn after the network wait, saying false only when all refuse.
import { afterEach, describe, expect, test, vi } from "vitest";
import { ApiError } from "$lib/app/daemon/error";
import { copyWhenReady, httpsLink, NOT_A_LINK, shareLink, sharePath, type CopyEnv } from "./share";

describe("httpsLink", () => {
  const cases: Array<[string, unknown, boolean]> = [
    ["an https link", "https://share.example.com/private/c1#key=k", true],
    ["upper-case scheme", "HTTPS://share.example.com/p", true],
    ["http", "http://share.example.com/p", false],
    ["javascript", "javascript:alert(1)", false],
    ["javascript dressed as a path", "javascript://https://x/%0aalert(1)", false],
    ["data", "data:text/html,<b>x</b>", false],
    ["no host", "https:///path", false],
    ["relative", "/public/c1", false],
    ["a line break inside", "https://share.example.com/p\nthen", false],
    ["leading blank", " https://share.example.com/p", false],
    ["a tab inside", "https://share.exam\tple.com/p", false],
    ["not text", 42, false],
    ["missing", undefined, false],
  ];
  test.each(cases)("%s", (_, value, taken) => {
    expect(httpsLink(value)).toBe(taken ? value : null);
  });
});

describe("shareLink", () => {
  const client = (answer: () => Promise<unknown>) => {
    const request = vi.fn(answer);
    return { request: request as unknown as <T>() => Promise<T>, calls: request };
  };

  test("posts is_private to the chat's path with its id encoded as one segment", async () => {
    const daemon = client(async () => ({ url: "https://share.example.com/private/x" }));
    await expect(shareLink(daemon, "a/b?c#d e", true)).resolves.toBe("https://share.example.com/private/x");
    expect(daemon.calls).toHaveBeenCalledWith("atproto/share-session/a%2Fb%3Fc%23d%20e", "POST", { is_private: true });
    expect(sharePath("..")).toBe("atproto/share-session/..");
  });

  test.each([
    ["a javascript url", { url: "javascript:alert(1)" }],
    ["an http url", { url: "http://share.example.com/x" }],
    ["no url", {}],
    ["a null answer", null],
    ["a url of the wrong type", { url: ["https://x"] }],
  ])("refuses %s", async (_, answer) => {
    await expect(shareLink(client(async () => answer), "c1", false)).rejects.toThrow(NOT_A_LINK);
  });

  test("passes the daemon's error on", async () => {
    const failing = client(() => Promise.reject(new ApiError(401, "not signed in")));
    await expect(shareLink(failing, "c1", false)).rejects.toThrow("not signed in");
  });
});

describe("copyWhenReady", () => {
  afterEach(() => document.body.replaceChildren());

  class Item {
    constructor(readonly items: Record<string, Promise<Blob>>) {}
  }

  // A clipboard whose promised write reads its item, as a browser does; each way refuses on request.
  function env({ write = true, writeText = true, command = true } = {}) {
    const written: string[] = [];
    const calls: string[] = [];
    const exec = vi.fn((name: string) => {
      calls.push(`exec:${name}`);
      const area = document.querySelector("textarea");
      if (command && area) written.push(area.value);
      return command;
    });
    document.execCommand = exec as unknown as Document["execCommand"];
    const clipboard = {
      write: async (items: Item[]) => {
        calls.push("write");
        const text = await (await items[0].items["text/plain"]).text();
        if (!write) throw new Error("NotAllowedError");
        written.push(text);
      },
      writeText: async (text: string) => {
        calls.push("writeText");
        if (!writeText) throw new Error("NotAllowedError");
        written.push(text);
      },
    };
    return { env: { clipboard, Item, document } as unknown as CopyEnv, written, calls };
  }

  const later = (text: string) => new Promise<string>((resolve) => setTimeout(() => resolve(text), 5));

  test("starts the write before the text is there, and takes it when it comes", async () => {
    const { env: e, written, calls } = env();
    const copying = copyWhenReady(later("https://l"), e);
    expect(calls).toEqual(["write"]);
    await expect(copying).resolves.toBe(true);
    expect(written).toEqual(["https://l"]);
  });

  // [what, refusals, ways tried in order, copied]
  const cases: Array<[string, Parameters<typeof env>[0], string[], boolean]> = [
    ["the promised write refused: the plain write", { write: false }, ["write", "writeText"], true],
    ["both writes refused: the copy command", { write: false, writeText: false }, ["write", "writeText", "exec:copy"], true],
    ["every way refused", { write: false, writeText: false, command: false }, ["write", "writeText", "exec:copy"], false],
  ];
  test.each(cases)("%s", async (_, refusals, tried, copied) => {
    const { env: e, written, calls } = env(refusals);
    await expect(copyWhenReady(later("https://l"), e)).resolves.toBe(copied);
    expect(calls).toEqual(tried);
    expect(written).toEqual(copied ? ["https://l"] : []);
    // The hidden box is gone and focus is back where it was.
    expect(document.querySelector("textarea")).toBeNull();
  });

  test("without a clipboard at all, the copy command alone", async () => {
    const { env: e, written } = env();
    await expect(copyWhenReady(later("https://l"), { ...e, clipboard: null })).resolves.toBe(true);
    expect(written).toEqual(["https://l"]);
  });

  test("a share that fails copies nothing and leaves no rejection behind", async () => {
    const { env: e, written, calls } = env();
    const failing = new Promise<string>((_, reject) => setTimeout(() => reject(new Error("nope")), 5));
    await expect(copyWhenReady(failing, e)).resolves.toBe(false);
    expect(written).toEqual([]);
    expect(calls).toEqual(["write"]);
  });
});
