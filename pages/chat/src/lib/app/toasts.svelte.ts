// Short notices at the foot of the window; each removes itself after a while.

export interface ToastAction {
  label: string;
  run: () => unknown;
}

export interface Toast {
  id: number;
  text: string;
  action?: ToastAction;
}

export const TOAST_MS = 4_000;
// A toast with a button stays longer, so there is time to reach it.
export const ACTION_TOAST_MS = 8_000;

export class ToastStore {
  list = $state<Toast[]>([]);
  #counter = 0;

  show(text: string, action?: ToastAction): void {
    const id = ++this.#counter;
    this.list.push(action ? { id, text, action } : { id, text });
    setTimeout(() => this.dismiss(id), action ? ACTION_TOAST_MS : TOAST_MS);
  }

  dismiss(id: number): void {
    const at = this.list.findIndex((toast) => toast.id === id);
    if (at >= 0) this.list.splice(at, 1);
  }
}

export const toasts = new ToastStore();
