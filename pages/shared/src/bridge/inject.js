// The global the app's pages reach the native side through, injected as is before the page's own
// scripts run, in the main frame only. The native side fills in the window's label and its bridge
// token below, each as a JSON string. A call goes out as one JSON text {kind, name, args, token};
// the answer is JSON text or an error sentence. Only this script holds the token, so a frame
// without it is not answered. Listener ids are chosen here and registered before the native side
// hears of them, so an event emitted right after registration is never lost. Plain script: no
// imports, no build step.
(() => {
  if (window.__VEMLO_SHELL__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vemlo;
  const post = channel ? channel.postMessage.bind(channel) : null;
  const stringify = JSON.stringify.bind(JSON);
  const label = __LABEL__;
  const token = __TOKEN__;
  const listeners = new Map();
  let nextId = 1;
  const sentence = (e) =>
    typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e);
  const call = (kind, name, args) => {
    if (!post) return Promise.reject('not running inside Vemlo');
    let message;
    try {
      message = stringify({ kind, name: String(name), args: args === undefined ? {} : args, token });
    } catch (e) {
      return Promise.reject(sentence(e));
    }
    return post(message).then(
      (text) => (typeof text === 'string' && text !== '' ? JSON.parse(text) : null),
      (e) => { throw sentence(e); });
  };
  const shell = {
    label,
    invoke: (command, args) => call('command', command, args),
    op: (operation, args) => call('op', operation, args),
    listen: (event, handler) => {
      const id = nextId++;
      listeners.set(id, { event: String(event), handler });
      return call('op', 'event:listen', { event: String(event), id }).then(
        () => {
          let stopped = false;
          return () => {
            if (stopped) return;
            stopped = true;
            listeners.delete(id);
            call('op', 'event:unlisten', { event: String(event), id }).catch(() => {});
          };
        },
        (e) => { listeners.delete(id); throw e; });
    },
    emit: (event, payload) =>
      call('op', 'event:emit', { event: String(event), payload: payload === undefined ? null : payload })
        .then(() => undefined),
  };
  Object.defineProperty(shell, '__deliver', {
    value: (event, payload) => {
      for (const l of Array.from(listeners.values())) {
        if (l.event !== event) continue;
        try { l.handler(payload); } catch (e) { console.error(e); }
      }
    },
  });
  Object.freeze(shell);
  Object.defineProperty(window, '__VEMLO_SHELL__', { value: shell, enumerable: false, configurable: false, writable: false });
})();
