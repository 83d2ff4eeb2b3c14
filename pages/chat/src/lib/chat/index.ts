// The chat page's conversation stores, one each for the page's life.
import { goto } from "$app/navigation";
import { app } from "$lib/app/app-state.svelte";
import { daemon } from "$lib/app/daemon/client";
import { toasts } from "$lib/app/toasts.svelte";
import { ChatStore } from "./chat.svelte";
import { SessionList } from "./sessions.svelte";

export * from "./turns";
export * from "./sessions.svelte";
export * from "./chat.svelte";

export const sessions = new SessionList(daemon);
export const chats = new ChatStore({ client: daemon, app, toasts, sessions, navigate: (path) => goto(path) });
