// Whether the computer is online, as the browser says: models not on disk cannot be fetched offline.

export class NetState {
  offline = $state(false);

  constructor(online = globalThis.navigator?.onLine ?? true) {
    this.offline = !online;
  }

  /** Follows the window's online and offline events; `ononline` runs on each return. Returns the stop. */
  follow(target: EventTarget, ononline: () => void): () => void {
    const offline = () => {
      this.offline = true;
    };
    const online = () => {
      this.offline = false;
      ononline();
    };
    target.addEventListener("offline", offline);
    target.addEventListener("online", online);
    return () => {
      target.removeEventListener("offline", offline);
      target.removeEventListener("online", online);
    };
  }
}
