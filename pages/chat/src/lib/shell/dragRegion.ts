// Moving the window by its title bar: a press on the bar itself (not one of its buttons) becomes a
// system window drag once the pointer has travelled more than 3 px, so a plain click stays a click;
// a double click toggles maximised. Without the app's title bar there is no window to move.
import { desktop, startDragging, toggleMaximize } from "$lib/host/host";

export const DRAG_THRESHOLD = 3;

export interface WindowMoves {
  startDragging(): Promise<unknown>;
  toggleMaximize(): Promise<unknown>;
}

export interface PointerLike {
  button: number;
  buttons: number;
  screenX: number;
  screenY: number;
  target: EventTarget | null;
}

const ignore = () => {};

export class Drag {
  #from: { x: number; y: number } | null = null;

  constructor(
    readonly element: EventTarget,
    readonly moves: WindowMoves,
  ) {}

  down(event: PointerLike): void {
    if (event.button !== 0 || event.target !== this.element) return;
    this.#from = { x: event.screenX, y: event.screenY };
  }

  move(event: PointerLike): void {
    const from = this.#from;
    if (!from) return;
    if ((event.buttons & 1) === 0) {
      this.#from = null;
      return;
    }
    if (Math.hypot(event.screenX - from.x, event.screenY - from.y) <= DRAG_THRESHOLD) return;
    this.#from = null;
    this.moves.startDragging().catch(ignore);
  }

  up(): void {
    this.#from = null;
  }

  doubleClick(event: PointerLike): void {
    if (event.button === 0 && event.target === this.element) this.moves.toggleMaximize().catch(ignore);
  }
}

export interface DragOptions {
  titlebar?: boolean;
  moves?: WindowMoves;
  // Where moves and releases are followed: anywhere in the page.
  page?: EventTarget;
}

/** Svelte action for the title bar's lead area and grip. */
export function dragRegion(element: EventTarget, options: DragOptions = {}) {
  const titlebar = options.titlebar ?? desktop().titlebar !== undefined;
  if (!titlebar) return {};
  const drag = new Drag(element, options.moves ?? { startDragging, toggleMaximize });
  const page = options.page ?? window;
  const down = (event: Event) => drag.down(event as MouseEvent);
  const move = (event: Event) => drag.move(event as MouseEvent);
  const up = () => drag.up();
  const double = (event: Event) => drag.doubleClick(event as MouseEvent);
  element.addEventListener("mousedown", down);
  element.addEventListener("dblclick", double);
  page.addEventListener("mousemove", move);
  page.addEventListener("mouseup", up);
  return {
    destroy() {
      element.removeEventListener("mousedown", down);
      element.removeEventListener("dblclick", double);
      page.removeEventListener("mousemove", move);
      page.removeEventListener("mouseup", up);
    },
  };
}
