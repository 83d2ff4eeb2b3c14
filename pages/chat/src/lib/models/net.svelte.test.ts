import { expect, test, vi } from "vitest";
import { NetState } from "./net.svelte";

test("starts from the browser's flag, follows the window's events, and reloads on the way back", () => {
  expect(new NetState(false).offline).toBe(true);
  const net = new NetState(true);
  const target = new EventTarget();
  const online = vi.fn();
  const stop = net.follow(target, online);
  target.dispatchEvent(new Event("offline"));
  expect(net.offline).toBe(true);
  expect(online).not.toHaveBeenCalled();
  target.dispatchEvent(new Event("online"));
  expect(net.offline).toBe(false);
  expect(online).toHaveBeenCalledTimes(1);
  stop();
  target.dispatchEvent(new Event("offline"));
  expect(net.offline).toBe(false);
});
