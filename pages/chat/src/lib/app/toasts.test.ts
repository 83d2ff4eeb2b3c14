import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { ToastStore } from "./toasts.svelte";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const ids = (store: ToastStore) => store.list.map((toast) => toast.id);

test("ids count from 1 and toasts show in the order they came", () => {
  const store = new ToastStore();
  for (const text of ["a", "b", "c", "d", "e"]) store.show(text);
  expect(store.list.map(({ id, text }) => [id, text])).toEqual([[1, "a"], [2, "b"], [3, "c"], [4, "d"], [5, "e"]]);
});

test("a plain toast stays 4 s, one with an action 8 s", () => {
  const store = new ToastStore();
  const action = { label: "Retry", run: vi.fn() };
  store.show("saved");
  store.show("Couldn't save this reply: gone", action);
  expect(store.list[1]).toEqual({ id: 2, text: "Couldn't save this reply: gone", action });
  vi.advanceTimersByTime(3_999);
  expect(ids(store)).toEqual([1, 2]);
  vi.advanceTimersByTime(1);
  expect(ids(store)).toEqual([2]);
  vi.advanceTimersByTime(3_999);
  expect(ids(store)).toEqual([2]);
  vi.advanceTimersByTime(1);
  expect(ids(store)).toEqual([]);
  expect(action.run).not.toHaveBeenCalled();
});

test("a toast dismissed early is simply not found when its time runs out; ids are never reused", () => {
  const store = new ToastStore();
  store.show("one");
  store.dismiss(1);
  store.dismiss(1);
  store.show("two");
  expect(ids(store)).toEqual([2]);
  vi.advanceTimersByTime(4_000);
  expect(ids(store)).toEqual([]);
  store.show("three");
  expect(ids(store)).toEqual([3]);
});
