// The list of all chats as the daemon orders them, and the sidebar's day groups.
import { SvelteSet } from "svelte/reactivity";
import type { DaemonClient } from "$lib/app/daemon/client";
import { messageOf } from "$lib/app/daemon/error";
import { chatEntries, type ChatEntry } from "./clean";

export type { ChatEntry } from "./clean";

export const DAY_MS = 86_400_000;

export type DayLabel = "Today" | "Yesterday" | "Previous 7 days" | "Older";

/** Fixed day steps back from local midnight, so a day of a clock change is still one step. */
export function dayGroup(time: number, midnight: number): DayLabel {
  if (time >= midnight) return "Today";
  if (time >= midnight - DAY_MS) return "Yesterday";
  if (time >= midnight - 7 * DAY_MS) return "Previous 7 days";
  return "Older";
}

function localMidnight(): number {
  const today = new Date();
  today.setHours(0, 0, 0, 0);
  return today.getTime();
}

export class SessionList {
  // Replaced whole on each load, never changed in place.
  list = $state.raw<ChatEntry[]>([]);
  reason = $state("");
  /** Session ids whose reply is streaming. */
  readonly busy = new SvelteSet<string>();

  readonly #client: Pick<DaemonClient, "request">;

  constructor(client: Pick<DaemonClient, "request">) {
    this.#client = client;
  }

  async load(): Promise<void> {
    try {
      this.list = chatEntries(await this.#client.request<unknown>("session/list"));
      this.reason = "";
    } catch (error) {
      this.reason = messageOf(error);
    }
  }

  /** Groups in the order their label is first met; nothing is sorted, the daemon's order stands. */
  grouped(search = ""): Array<[DayLabel, ChatEntry[]]> {
    const midnight = localMidnight();
    const query = search.trim().toLowerCase();
    const groups = new Map<DayLabel, ChatEntry[]>();
    for (const chat of this.list) {
      if (query !== "" && !chat.name.toLowerCase().includes(query)) continue;
      const label = dayGroup(chat.created_at, midnight);
      const group = groups.get(label);
      if (group) group.push(chat);
      else groups.set(label, [chat]);
    }
    return [...groups];
  }
}
