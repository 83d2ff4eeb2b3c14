// Whether the composer may send, and why not.
import type { Server } from "$lib/app/app-state.svelte";

export const SERVER_OFF = "The model server is off. Start it first";
export const SERVER_STARTING = "The model server is still starting";
export const STILL_DOWNLOADING = "The model is still downloading";
export const NO_MODEL = "No model yet. Download one first";

export interface SendState {
  server: Server;
  /** Text that refuses sending outright; empty when nothing does. */
  blocked: string;
  /** There is a model in use and it cannot run yet. */
  notReady: boolean;
  /** The download under way is the one of the model in use. */
  downloadingInUse: boolean;
}

export const canSendWith = (state: SendState): boolean => state.server === "on" && !state.notReady && state.blocked === "";

/** Empty when sending is possible; else the first reason that applies. */
export function refusalText(state: SendState): string {
  if (canSendWith(state)) return "";
  if (state.blocked !== "") return state.blocked;
  if (state.server === "off") return SERVER_OFF;
  if (state.server === "starting") return SERVER_STARTING;
  if (state.downloadingInUse) return STILL_DOWNLOADING;
  return NO_MODEL;
}

/** Whether a key press belongs to an input method's composition. WebKit sends the Enter that ends
 *  one after the composition has ended, with `isComposing` false but the key code 229. */
export function composes(event: Pick<KeyboardEvent, "isComposing" | "keyCode">): boolean {
  return event.isComposing || event.keyCode === 229;
}

/** Which key press sends: Enter unless Shift differs from the setting; never while composing. */
export function sendsOnKey(key: string, shift: boolean, composing: boolean, sendOnEnter: boolean): boolean {
  return key === "Enter" && !composing && shift !== sendOnEnter;
}

/** The tag of a model id: after its first colon, up to a second one; empty without a colon. */
export function modelTag(id: string | null | undefined): string {
  if (typeof id !== "string") return "";
  const at = id.indexOf(":");
  if (at < 0) return "";
  const rest = id.slice(at + 1);
  const end = rest.indexOf(":");
  return end < 0 ? rest : rest.slice(0, end);
}
