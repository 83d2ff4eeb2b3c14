// The keyboard highlight over the selectable rows on screen. Rows register themselves in
// document order, so the arrows follow them as they stand whatever the order they mounted in.
// Rows of a view sliding away stay registered but sit under an inert ancestor: the walk steps
// over them and Enter does not reach them.

export interface RowOrder<E> {
  /** Whether `b` comes after `a` in the document. */
  follows(a: E, b: E): boolean;
  /** Whether the row cannot be used now (it belongs to a view sliding away). */
  inert(row: E): boolean;
}

const DOCUMENT_POSITION_FOLLOWING = 4;

const documentOrder: RowOrder<Element> = {
  follows: (a, b) => (a.compareDocumentPosition(b) & DOCUMENT_POSITION_FOLLOWING) !== 0,
  inert: (row) => row.closest("[inert]") !== null,
};

export class RowFocus<E extends object = Element> {
  active = $state.raw<E | null>(null);
  #rows: E[] = [];
  #callbacks = new WeakMap<E, () => void>();
  #order: RowOrder<E>;

  constructor(order: RowOrder<E>) {
    this.#order = order;
  }

  /** The registered rows, in document order. */
  get rows(): readonly E[] {
    return this.#rows;
  }

  register(element: E, callback: () => void): () => void {
    this.#callbacks.set(element, callback);
    const at = this.#rows.findIndex((row) => this.#order.follows(element, row));
    this.#rows.splice(at === -1 ? this.#rows.length : at, 0, element);
    return () => {
      const i = this.#rows.indexOf(element);
      if (i !== -1) this.#rows.splice(i, 1);
      this.#callbacks.delete(element);
      if (this.active === element) this.active = null;
    };
  }

  reset(): void {
    this.active = null;
  }

  move(step: 1 | -1): void {
    const rows = this.#rows.filter((row) => !this.#order.inert(row));
    if (rows.length === 0) return;
    const i = this.active === null ? -1 : rows.indexOf(this.active);
    const next = i === -1 ? (step > 0 ? 0 : rows.length - 1) : (i + step + rows.length) % rows.length;
    this.active = rows[next];
  }

  activate(): void {
    const row = this.active;
    if (row === null || this.#order.inert(row)) return;
    this.#callbacks.get(row)?.();
  }
}

export const rowFocus = new RowFocus<Element>(documentOrder);
