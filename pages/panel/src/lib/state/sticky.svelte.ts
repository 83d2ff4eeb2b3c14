// A record that stays on screen while its source passes through other states: a detail view keeps
// showing the account it was opened for while the daemon restarts ("unknown") or a new sign-in
// waits ("pending"), and only a newer record of the same kind replaces it.
import { untrack } from "svelte";
import type { AccountRecord } from "./account";
import type { AtprotoRecord } from "./atproto";

export class StickyValue<R, V> {
  /** The last non-null projection seen; null until there was one. */
  value: V | null = $state.raw(null);
  readonly #projection: (record: R) => V | null;

  /** Create it inside a component: its updates stop when the component goes away. */
  constructor(source: () => R, projection: (record: R) => V | null) {
    this.#projection = projection;
    this.value = projection(untrack(source));
    $effect.pre(() => this.see(source()));
  }

  /** Takes the record's projection unless it is null. */
  see(record: R): void {
    const next = this.#projection(record);
    if (next !== null) this.value = next;
  }
}

export type LocalAccount = Extract<AccountRecord, { state: "local" }>;
export type AtprotoSession = Extract<AtprotoRecord, { state: "session" }>;

/** The local account record, whatever its nickname (an empty one included), else null. */
export const asLocalAccount = (record: AccountRecord): LocalAccount | null =>
  record.state === "local" ? record : null;

/** The AT Protocol record while it holds a session, else null. */
export const asAtprotoSession = (record: AtprotoRecord): AtprotoSession | null =>
  record.state === "session" ? record : null;
