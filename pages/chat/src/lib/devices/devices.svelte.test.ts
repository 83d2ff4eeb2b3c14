import { describe, expect, test, vi } from "vitest";
import { ApiError } from "$lib/app/daemon/error";
import { DeviceStore, NO_LINKING_CODE, readDevices } from "./devices.svelte";
import { NOT_A_DEVICE_ID } from "./names";

const A = "did:key:z6MkAAAAAAAAAAAAAAAAAAAAAAAA";
const B = "did:key:z6MkBBBBBBBBBBBBBBBBBBBBBBBB";

type Answer = unknown | Error | ((body: unknown) => unknown);

// A daemon answering POSTs by path; a missing path fails like an unreachable daemon.
function daemon(answers: Record<string, Answer>) {
  const calls: Array<{ path: string; method: string; body: unknown }> = [];
  const request = vi.fn(async (path: string, method = "GET", body?: unknown) => {
    calls.push({ path, method, body });
    if (!(path in answers)) throw new ApiError(0, "Can't reach Vemlo");
    const answer = answers[path];
    if (answer instanceof Error) throw answer;
    return typeof answer === "function" ? (answer as (body: unknown) => unknown)(body) : answer;
  }) as unknown as <T>(path: string, method?: "GET" | "POST", body?: unknown) => Promise<T>;
  const sessions = { load: vi.fn(async () => {}) };
  const store = new DeviceStore({ request }, sessions);
  return { store, calls, sessions, paths: () => calls.map((call) => call.path) };
}

describe("readDevices", () => {
  test("keeps each usable device once, in the daemon's order", () => {
    const raw = [
      { user_id: A, username: "Laptop" },
      null,
      "junk",
      { user_id: "", username: "no id" },
      { user_id: 7, username: "number id" },
      { username: "missing id" },
      { user_id: A, username: "repeat" },
      { user_id: B, username: 42 },
    ];
    expect(readDevices(raw)).toEqual([
      { user_id: A, username: "Laptop" },
      { user_id: B, username: null },
    ]);
  });

  test.each([null, undefined, {}, "list", 3])("%o reads as no devices", (raw) => {
    expect(readDevices(raw)).toEqual([]);
  });
});

describe("load", () => {
  test("takes the list, then the network state, every request a POST with a JSON body", async () => {
    const { store, calls } = daemon({
      "peers/list-linked-devices": [{ user_id: A, username: null }],
      "net/status": { is_network_running: false },
    });
    expect(store.network).toBe(true);
    await store.load();
    expect(store.list).toEqual([{ user_id: A, username: null }]);
    expect(store.network).toBe(false);
    expect(calls).toEqual([
      { path: "peers/list-linked-devices", method: "POST", body: {} },
      { path: "net/status", method: "POST", body: {} },
    ]);
  });

  test.each([
    ["the list fails", { "net/status": { is_network_running: false } }, [{ user_id: A, username: "old" }], true],
    ["the status fails after the list", { "peers/list-linked-devices": [] }, [], true],
    ["the status is not a flag", { "peers/list-linked-devices": [], "net/status": { is_network_running: "no" } }, [], true],
  ])("when %s, what was shown stays", async (_, answers, list, network) => {
    const { store } = daemon(answers);
    store.list = [{ user_id: A, username: "old" }];
    await expect(store.load()).resolves.toBeUndefined();
    expect(store.list).toEqual(list);
    expect(store.network).toBe(network);
  });
});

describe("invite", () => {
  test("asks for a code granting everything to the trimmed id, a blank name sent as null", async () => {
    const { store, calls } = daemon({ "authz/create-token": { token: "CODE" } });
    await expect(store.invite(`  ${A}\n`, "   ")).resolves.toBe("CODE");
    expect(calls[0]).toEqual({
      path: "authz/create-token",
      method: "POST",
      body: { aud_did: A, capability: { type: "all" }, aud_nickname: null },
    });
    await store.invite(A, " Desk ");
    expect((calls[1].body as { aud_nickname: unknown }).aud_nickname).toBe("Desk");
  });

  test.each(["not an id", "z6MkAAAA", "did:key:", "did:key:a b", "eyJ0b2tlbiI6MX0"])(
    "refuses %j without asking the daemon",
    async (id) => {
      const { store, calls } = daemon({ "authz/create-token": { token: "CODE" } });
      await expect(store.invite(id, "x")).rejects.toThrow(NOT_A_DEVICE_ID);
      expect(calls).toEqual([]);
    },
  );

  test.each([{}, { token: "" }, { token: 5 }, null])("an answer without a code (%o) fails", async (answer) => {
    const { store } = daemon({ "authz/create-token": answer });
    await expect(store.invite(A, "")).rejects.toThrow(NO_LINKING_CODE);
  });
});

describe("join", () => {
  test("adds the trimmed code, links with it, then reloads", async () => {
    const { store, calls } = daemon({
      "authz/add-token": {},
      "net/link-device": {},
      "peers/list-linked-devices": [{ user_id: B, username: "Desk" }],
      "net/status": { is_network_running: true },
    });
    await store.join("  CODE \n", "");
    expect(calls.map(({ path, body }) => [path, body])).toEqual([
      ["authz/add-token", { delegated_token: "CODE", issuer_nickname: null }],
      ["net/link-device", { token: "CODE" }],
      ["peers/list-linked-devices", {}],
      ["net/status", {}],
    ]);
    expect(store.list).toEqual([{ user_id: B, username: "Desk" }]);
  });

  test("a refused code stops before linking", async () => {
    const { store, paths } = daemon({ "authz/add-token": new ApiError(400, "bad token"), "net/link-device": {} });
    await expect(store.join("CODE", "Desk")).rejects.toThrow("bad token");
    expect(paths()).toEqual(["authz/add-token"]);
  });
});

describe("sync", () => {
  test("marks the device while its request runs, then reloads the chats", async () => {
    let finish!: () => void;
    const { store, calls, sessions } = daemon({
      "net/sync-with-device": () => new Promise<void>((resolve) => (finish = resolve)),
    });
    const running = store.sync({ user_id: A, username: null });
    expect(store.syncing.has(A)).toBe(true);
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0].body).toEqual({ handle: A });
    finish();
    await running;
    expect(store.syncing.has(A)).toBe(false);
    expect(sessions.load).toHaveBeenCalledTimes(1);
  });

  test("a failure reaches the caller after the mark is gone, and the chats are not reloaded", async () => {
    const { store, sessions } = daemon({ "net/sync-with-device": new ApiError(502, "device unreachable") });
    await expect(store.sync({ user_id: A, username: null })).rejects.toThrow("device unreachable");
    expect(store.syncing.size).toBe(0);
    expect(sessions.load).not.toHaveBeenCalled();
  });
});

describe("rename", () => {
  test.each([
    ["the daemon's name", " Desk ", { user_did: A, username: "Desk" }, { username: "Desk (2)" }, "Desk (2)"],
    ["null for blanks", "   ", { user_did: A, username: null }, { username: null }, null],
    ["what was sent when the answer has no name", "Desk", { user_did: A, username: "Desk" }, {}, "Desk"],
    ["what was sent when the answer's name is not text", "Desk", { user_did: A, username: "Desk" }, { username: 3 }, "Desk"],
  ])("gives the device %s", async (_, typed, sent, answer, kept) => {
    const { store, calls } = daemon({ "peers/update-peer": answer });
    store.list = [
      { user_id: A, username: "Laptop" },
      { user_id: B, username: "Phone" },
    ];
    await store.rename(store.list[0], typed);
    expect(calls[0]).toEqual({ path: "peers/update-peer", method: "POST", body: sent });
    expect(store.list).toEqual([
      { user_id: A, username: kept },
      { user_id: B, username: "Phone" },
    ]);
  });

  test("a failure keeps the old name", async () => {
    const { store } = daemon({ "peers/update-peer": new ApiError(500, "nope") });
    store.list = [{ user_id: A, username: "Laptop" }];
    await expect(store.rename(store.list[0], "Desk")).rejects.toThrow("nope");
    expect(store.list).toEqual([{ user_id: A, username: "Laptop" }]);
  });
});

describe("unlink and the network", () => {
  test("unlink revokes the device and drops it from the list", async () => {
    const { store, calls } = daemon({ "peers/revoke": {} });
    store.list = [
      { user_id: A, username: null },
      { user_id: B, username: null },
    ];
    await store.unlink(store.list[0]);
    expect(calls[0].body).toEqual({ peer_did: A });
    expect(store.list).toEqual([{ user_id: B, username: null }]);
  });

  test("a failed unlink keeps the device", async () => {
    const { store } = daemon({ "peers/revoke": new ApiError(500, "nope") });
    store.list = [{ user_id: A, username: null }];
    await expect(store.unlink(store.list[0])).rejects.toThrow("nope");
    expect(store.list).toHaveLength(1);
  });

  test.each([
    [{}, true],
    [new ApiError(500, "no network"), false],
  ])("starting the network (%o) marks it running only once accepted", async (answer, running) => {
    const { store } = daemon({ "net/start-network": answer });
    store.network = false;
    await store.startNetwork().catch(() => undefined);
    expect(store.network).toBe(running);
  });
});
