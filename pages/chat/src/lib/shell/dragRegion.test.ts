import { describe, expect, test, vi } from "vitest";
import { Drag, dragRegion } from "./dragRegion";

const mouse = (type: string, x = 0, y = 0, buttons = 1, button = 0) =>
  Object.assign(new Event(type), { button, buttons, screenX: x, screenY: y });

function setup(titlebar = true) {
  const element = new EventTarget();
  const page = new EventTarget();
  const moves = { startDragging: vi.fn(async () => {}), toggleMaximize: vi.fn(async () => {}) };
  const region = dragRegion(element, { titlebar, moves, page });
  return { element, page, moves, region };
}

describe("dragRegion", () => {
  test.each([
    ["3 px is still a click", 3, 0, 0],
    ["4 px starts a drag", 4, 0, 1],
    ["3 px on a diagonal (4.2 px) starts a drag", 3, 3, 1],
    ["2 px on a diagonal (2.8 px) does not", 2, 2, 0],
  ])("%s", (_name, dx, dy, drags) => {
    const { element, page, moves } = setup();
    element.dispatchEvent(mouse("mousedown", 100, 100));
    page.dispatchEvent(mouse("mousemove", 100 + dx, 100 + dy));
    expect(moves.startDragging).toHaveBeenCalledTimes(drags);
  });

  test("one press starts one drag, however far the pointer goes", () => {
    const { element, page, moves } = setup();
    element.dispatchEvent(mouse("mousedown", 0, 0));
    for (const x of [5, 10, 40]) page.dispatchEvent(mouse("mousemove", x, 0));
    expect(moves.startDragging).toHaveBeenCalledTimes(1);
  });

  test("a released button or a mouse-up forgets the press", () => {
    const { element, page, moves } = setup();
    element.dispatchEvent(mouse("mousedown", 0, 0));
    page.dispatchEvent(mouse("mousemove", 10, 0, 0));
    page.dispatchEvent(mouse("mousemove", 20, 0, 1));
    element.dispatchEvent(mouse("mousedown", 0, 0));
    page.dispatchEvent(mouse("mouseup", 0, 0, 0));
    page.dispatchEvent(mouse("mousemove", 20, 0, 1));
    expect(moves.startDragging).not.toHaveBeenCalled();
  });

  test("a press with another button does not drag", () => {
    const { element, page, moves } = setup();
    element.dispatchEvent(mouse("mousedown", 0, 0, 2, 2));
    page.dispatchEvent(mouse("mousemove", 10, 0, 2));
    expect(moves.startDragging).not.toHaveBeenCalled();
  });

  test("a double click toggles maximised", () => {
    const { element, moves } = setup();
    element.dispatchEvent(mouse("dblclick", 0, 0, 0));
    expect(moves.toggleMaximize).toHaveBeenCalledTimes(1);
  });

  test("without the app's title bar nothing is followed", () => {
    const { element, page, moves, region } = setup(false);
    expect(region).toEqual({});
    element.dispatchEvent(mouse("mousedown", 0, 0));
    page.dispatchEvent(mouse("mousemove", 50, 0));
    element.dispatchEvent(mouse("dblclick", 0, 0, 0));
    expect(moves.startDragging).not.toHaveBeenCalled();
    expect(moves.toggleMaximize).not.toHaveBeenCalled();
  });

  test("once destroyed it follows nothing", () => {
    const { element, page, moves, region } = setup();
    region.destroy?.();
    element.dispatchEvent(mouse("mousedown", 0, 0));
    page.dispatchEvent(mouse("mousemove", 50, 0));
    expect(moves.startDragging).not.toHaveBeenCalled();
  });

  test("a failing window operation is swallowed", async () => {
    const element = new EventTarget();
    const page = new EventTarget();
    const moves = { startDragging: vi.fn(() => Promise.reject(new Error("no"))), toggleMaximize: vi.fn(() => Promise.reject(new Error("no"))) };
    dragRegion(element, { titlebar: true, moves, page });
    element.dispatchEvent(mouse("mousedown", 0, 0));
    page.dispatchEvent(mouse("mousemove", 9, 0));
    element.dispatchEvent(mouse("dblclick", 0, 0, 0));
    await Promise.resolve();
    expect(moves.startDragging).toHaveBeenCalledTimes(1);
  });
});

describe("Drag", () => {
  test("a press on one of the bar's buttons (not the bar itself) starts nothing", () => {
    const bar = new EventTarget();
    const button = new EventTarget();
    const moves = { startDragging: vi.fn(async () => {}), toggleMaximize: vi.fn(async () => {}) };
    const drag = new Drag(bar, moves);
    drag.down({ button: 0, buttons: 1, screenX: 0, screenY: 0, target: button });
    drag.move({ button: 0, buttons: 1, screenX: 30, screenY: 0, target: button });
    drag.doubleClick({ button: 0, buttons: 0, screenX: 0, screenY: 0, target: button });
    expect(moves.startDragging).not.toHaveBeenCalled();
    expect(moves.toggleMaximize).not.toHaveBeenCalled();
  });
});
