// The page-wide list of open views: the main view at the bottom, the view on screen on top.

export type ViewId = "root" | "account" | "atmosphere" | "sessions" | "model";

export class ViewStack {
  stack = $state<ViewId[]>(["root"]);
  readonly top = $derived(this.stack[this.stack.length - 1]);
  readonly depth = $derived(this.stack.length - 1);

  push(id: ViewId): void {
    if (id !== this.top) this.stack.push(id);
  }

  pop(): void {
    if (this.stack.length > 1) this.stack.pop();
  }
}

export const viewStack = new ViewStack();
