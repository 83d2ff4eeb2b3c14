import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { PING_MS, whileReady } from "./ready";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

// A daemon whose reachability the test sets before each tick.
function fakes() {
  const app = {
    offline: false,
    up: true,
    ping: vi.fn(async () => {
      app.offline = !app.up;
      return app.up;
    }),
  };
  const sessions = { load: vi.fn(async () => {}) };
  return { app, sessions };
}

test("loads the chats at once and pings every 4 s", async () => {
  const { app, sessions } = fakes();
  const stop = whileReady(app, sessions);
  expect(sessions.load).toHaveBeenCalledTimes(1);
  await vi.advanceTimersByTimeAsync(PING_MS - 1);
  expect(app.ping).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(1);
  await vi.advanceTimersByTimeAsync(PING_MS);
  expect(app.ping).toHaveBeenCalledTimes(2);
  expect(sessions.load).toHaveBeenCalledTimes(1);
  stop();
  await vi.advanceTimersByTimeAsync(PING_MS * 3);
  expect(app.ping).toHaveBeenCalledTimes(2);
});

test("reloads the chats only on the first ping that reaches the daemon after it was gone", async () => {
  const { app, sessions } = fakes();
  const stop = whileReady(app, sessions);
  for (const up of [false, false, true, true]) {
    app.up = up;
    await vi.advanceTimersByTimeAsync(PING_MS);
  }
  expect(app.ping).toHaveBeenCalledTimes(4);
  expect(sessions.load).toHaveBeenCalledTimes(2);
  stop();
});

test("loads the devices and models, starts the models' event stream and loads the engines, in that order, on each entry", async () => {
  const { app, sessions } = fakes();
  const order: string[] = [];
  sessions.load.mockImplementation(async () => void order.push("sessions"));
  const stores = {
    devices: { load: vi.fn(async () => void order.push("devices")) },
    models: { load: vi.fn(async () => void order.push("models")), watch: vi.fn(async () => void order.push("watch")) },
    engines: { load: vi.fn(async () => void order.push("engines")) },
  };
  whileReady(app, sessions, stores)();
  expect(order).toEqual(["sessions", "devices", "models", "watch", "engines"]);
  whileReady(app, sessions, stores)();
  expect(stores.models.watch).toHaveBeenCalledTimes(2);
  expect(stores.engines.load).toHaveBeenCalledTimes(2);
  expect(stores.devices.load).toHaveBeenCalledTimes(2);
});
