// Conversations driven against the daemon: a chat's saved history, sending to the daemon's one agent
// and folding its event stream into a growing reply, stopping it, and saving both sides of each
// exchange back into the chat. The daemon does not store replies itself; saving is ours.
import type { AppState } from "$lib/app/app-state.svelte";
import { sessionChatsPath, type DaemonClient } from "$lib/app/daemon/client";
import { messageOf, statusOf } from "$lib/app/daemon/error";
import type { ToastStore } from "$lib/app/toasts.svelte";
import { chatHistory, isRecord } from "./clean";
import type { SessionList } from "./sessions.svelte";
import { applyAgentEvent, type AgentEvent, type LiveReply, type ReplyPhase, type ReplyState, type Turn } from "./turns";

export const LOST_CONNECTION = "Lost connection to Vemlo";
export const NO_CHAT_ID = "Couldn't start the chat: Vemlo sent no chat id";
// How often a reply waiting for a model that is still loading asks whether it has loaded.
export const PING_MS = 1_500;

/** The page of a chat; its id is encoded so that it stays one path segment. */
export const chatPath = (id: string) => `/chat/${encodeURIComponent(id)}`;

export interface ChatDeps {
  client: Pick<DaemonClient, "request" | "streamChunks">;
  app: Pick<AppState, "model" | "ping">;
  toasts: Pick<ToastStore, "show">;
  sessions: Pick<SessionList, "busy" | "load">;
  /** Shows a route of the page; resolves once it is shown. */
  navigate: (path: string) => Promise<unknown>;
}

type Role = "user" | "assistant";

export class ChatSession {
  readonly id: string;
  // Replaced, never changed in place: the list is not watched item by item, and saved turns never
  // change; a live reply carries its own reactive members (`liveReply`).
  turns = $state.raw<Turn[]>([]);
  streaming = $state(false);
  /** The last saved entry of this chat: each new entry names it as its parent. */
  parentChatId: string | null = null;
  controller: AbortController | null = null;
  /** Text typed for this chat that could not be sent; the chat's box takes it back. */
  unsent = $state("");

  readonly #deps: ChatDeps;
  readonly #store: ChatStore;
  // Saves of one chat run one after another, so each names the entry saved before it as its parent.
  #saving: Promise<void> = Promise.resolve();

  constructor(id: string, deps: ChatDeps, store: ChatStore) {
    this.id = id;
    this.#deps = deps;
    this.#store = store;
  }

  async load(): Promise<void> {
    const data = await this.#deps.client.request<unknown>(sessionChatsPath(this.id));
    // An entry that cannot be shown is left out; the rest of the chat still opens.
    const { entries, parent } = chatHistory(isRecord(data) ? data.chats : undefined);
    this.turns = entries.map((entry): Turn =>
      entry.role === "user"
        ? { role: "user", text: entry.content, state: "done" }
        : { role: entry.role, text: entry.content, state: "done" },
    );
    this.parentChatId = parent;
  }

  /** True once an exchange has run, whatever became of the reply; false when none started. */
  async send(text: string): Promise<boolean> {
    const message = text.trim();
    if (message === "" || this.streaming) return false;
    this.streaming = true;
    if (!(await this.#bind())) {
      this.streaming = false;
      return false;
    }
    const { client, app, sessions } = this.#deps;
    sessions.busy.add(this.id);
    const reply = liveReply(Date.now());
    this.turns = [...this.turns, { role: "user", text: message }, reply];
    const userSaved = this.#save("user", message);
    void userSaved.then(() => sessions.load());

    const controller = new AbortController();
    this.controller = controller;
    const timer = setInterval(() => {
      if (reply.phase === "waiting" && app.model?.state !== "loaded") void app.ping();
    }, PING_MS);
    try {
      const chunks = client.streamChunks("agent/prompt", { method: "POST", body: { message }, signal: controller.signal });
      // A failure the daemon reports, or an event that cannot be read, fails the reply but does not
      // end it: what the stream still sends is folded in, so nothing received is lost. The events
      // that arrived together are folded in at once, so the view redraws once for all of them.
      for await (const events of chunks) {
        for (const { event, data } of events) {
          if (controller.signal.aborted) break;
          if (event === "error") {
            fail(reply, data);
            continue;
          }
          try {
            applyAgentEvent(reply, JSON.parse(data) as AgentEvent);
          } catch (error) {
            fail(reply, messageOf(error));
          }
        }
        reply.revision = (reply.revision ?? 0) + 1;
      }
      if (controller.signal.aborted) reply.state = "stopped";
      else if (reply.state === "streaming") reply.state = "done";
    } catch (error) {
      fail(reply, statusOf(error) === 0 ? LOST_CONNECTION : messageOf(error));
    }

    clearInterval(timer);
    // An ended reply changes no more: it stays as plain data, without the watched members and
    // accessors a live one carries (a long chat keeps every reply).
    this.turns = this.turns.map((turn) => (turn === reply ? { ...reply } : turn));
    this.streaming = false;
    sessions.busy.delete(this.id);
    this.controller = null;
    await userSaved;
    // Only the text is kept; reasoning and tool calls live in this page alone.
    if (reply.text !== "") await this.#save("assistant", reply.text);
    return true;
  }

  stop(): void {
    this.controller?.abort();
  }

  // Binds the daemon's agent to this chat unless it is here already.
  async #bind(): Promise<boolean> {
    const { client, toasts } = this.#deps;
    let here: unknown;
    try {
      here = (await client.request<{ sessionId?: unknown } | null>("agent/state"))?.sessionId;
    } catch {
      here = undefined;
    }
    if (here === this.id) return true;
    try {
      await client.request("session/resume", "POST", { session_id: this.id });
    } catch (error) {
      toasts.show(messageOf(error));
      return false;
    }
    this.#store.live = this;
    return true;
  }

  // Never fails: a failed save offers a retry instead, and the conversation goes on.
  #save(role: Role, text: string): Promise<void> {
    const post = async () => {
      try {
        const entry = await this.#deps.client.request<unknown>("session/chat", "POST", {
          text,
          session_id: this.id,
          role,
          parent_chat_id: this.parentChatId,
        });
        const id = isRecord(entry) ? entry.id : undefined;
        this.parentChatId = typeof id === "string" && id !== "" ? id : null;
      } catch (error) {
        const what = role === "user" ? "message" : "reply";
        this.#deps.toasts.show(`Couldn't save this ${what}: ${messageOf(error)}`, {
          label: "Retry",
          run: () => this.#save(role, text),
        });
      }
    };
    this.#saving = this.#saving.then(post);
    return this.#saving;
  }
}

export class ChatStore {
  /** The session the daemon's agent is bound to, as far as this page knows. */
  live = $state<ChatSession | null>(null);

  readonly #deps: ChatDeps;

  constructor(deps: ChatDeps) {
    this.#deps = deps;
  }

  async start(text: string): Promise<void> {
    const { client, navigate } = this.#deps;
    const created = await client.request<unknown>("session/new", "POST", {});
    const id = isRecord(created) ? created.id : undefined;
    // Without an id there is no chat to show or send in: failing hands the text back to the caller.
    if (typeof id !== "string" || id === "") throw new Error(NO_CHAT_ID);
    const session = new ChatSession(id, this.#deps, this);
    this.live = session;
    await navigate(chatPath(session.id));
    // A failed binding shows its own toast; the text then waits in the new chat's box.
    void session.send(text).then((sent) => {
      if (!sent) session.unsent = text;
    });
  }

  async open(id: string): Promise<ChatSession> {
    if (this.live?.id === id) return this.live;
    const session = new ChatSession(id, this.#deps, this);
    // While the live chat streams, the agent is known to be bound there: nothing is asked.
    const asking = this.live?.streaming
      ? Promise.resolve(undefined)
      : this.#deps.client.request<{ sessionId?: unknown } | null>("agent/state").then(
          (state) => state?.sessionId,
          () => undefined,
        );
    const [loaded, here] = await Promise.allSettled([session.load(), asking]);
    if (loaded.status === "rejected") throw loaded.reason;
    if (here.status === "fulfilled" && here.value === id) this.live = session;
    return session;
  }
}

/**
 * A reply about to be received. Only what the view shows is reactive (text, state, error, phase and
 * its start, and a revision raised after each batch of events): the agent's messages, tool runs and
 * thoughts are plain data, so folding an event into them costs no more than the change itself, and
 * a finished reply keeps no watchers on them. Each shown member is a signal of its own behind an
 * accessor: a proxy over them would make garbage on every streamed event.
 */
export function liveReply(now: number): LiveReply {
  const reply: Omit<LiveReply, ShownMember> = { role: "assistant", messages: [], tools: {} };
  return Object.defineProperties(reply, {
    text: shown(""),
    state: shown<ReplyState>("streaming"),
    error: shown<string | undefined>(undefined),
    phase: shown<ReplyPhase>("waiting"),
    since: shown(now),
    revision: shown(0),
  }) as LiveReply;
}

type ShownMember = "text" | "state" | "error" | "phase" | "since" | "revision";

// One shown member: enumerable, so a copy of the reply takes its value.
function shown<T>(initial: T): PropertyDescriptor {
  let value = $state(initial);
  return { get: () => value, set: (next: T) => void (value = next), enumerable: true };
}

function fail(reply: LiveReply, error: string): void {
  reply.state = "failed";
  reply.error = error;
}
