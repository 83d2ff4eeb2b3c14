// Whether the composer may send, and why not.
import type { Server } from "$lib/app/app-state.svelte";

export const SERVER_OFF = "The model server is off. Start it first";
export const SERVER_STARTING = "The model server is still starting";

export function refusalText(server: Server, blocked: string): string {
  if (blocked !== "") return blocked;
  if (server === "off") return SERVER_OFF;
  if (server === "starting") return SERVER_STARTING;
  return "";
}

/** Which key press sends: Enter unless Shift differs from the setting; never while composing. */
export function sendsOnKey(key: string, shift: boolean, composing: boolean, sendOnEnter: boolean): boolean {
  return key === "Enter" && !composing && shift !== sendOnEnter;
}
