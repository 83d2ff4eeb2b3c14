// The global the app's pages reach the native side through, injected as is before the page's own
// scripts run, in the main frame only. The native side fills in the window's label and its bridge
// token below, each as a JSON string. A call goes out as one JSON text {kind, name, args, token};
// the answer is JSON text or an error sentence. Only this script holds the token, so a frame
// without it is not answered. Listener ids are chosen here and registered before the native side
// hears of them, so an event emitted right after registration is never lost. Plain script: no
// imports, no build step.
//
// The page must never see the token, and its scripts may replace any global or prototype method
// afterwards (an Object.prototype.toJSON, a setter named "token", a new JSON.stringify...). So every
// function used here is taken now, before any page script runs; the page's arguments are written
// out on their own, and the message is put together from texts alone: no object ever holds the
// token, and no page code runs while the message is being made.
(() => {
  'use strict';
  if (window.__VEMLO_SHELL__) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;
  const toText = String;
  const then = Promise.prototype.then;
  const rejected = Promise.reject.bind(Promise);
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const create = Object.create;
  const log = console.error.bind(console);
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vemlo;
  const post = channel ? channel.postMessage.bind(channel) : null;
  const label = __LABEL__;
  const token = __TOKEN__;
  // The end of every message: the only place the token is ever written.
  const tail = ',"token":' + stringify(token) + '}';
  // Listener entries by id, in a table with no prototype for the page to reach.
  const listeners = create(null);
  let nextId = 1;
  const sentence = (e) =>
    typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : toText(e);
  const quote = (text) => stringify(toText(text));
  // `args` is JSON text already, or undefined for none.
  const call = (kind, name, args) => {
    if (!post) return rejected('not running inside Vemlo');
    const message =
      '{"kind":' + stringify(kind) + ',"name":' + name + (args === undefined ? '' : ',"args":' + args) + tail;
    try {
      return apply(then, post(message), [
        (text) => (typeof text === 'string' && text !== '' ? parse(text) : null),
        (e) => { throw sentence(e); },
      ]);
    } catch (e) {
      return rejected(sentence(e));
    }
  };
  // The page's own arguments, written out before any message is made; a missing one is {}, and
  // one that JSON leaves out (a function) goes without, as the native side reads it.
  const pageCall = (kind, name, args) => {
    let text;
    try {
      name = quote(name);
      text = args === undefined ? '{}' : stringify(args);
    } catch (e) {
      return rejected(sentence(e));
    }
    return call(kind, name, text);
  };
  const listening = (op, event, id) => call('op', quote(op), '{"event":' + event + ',"id":' + id + '}');
  const shell = {
    label,
    invoke: (command, args) => pageCall('command', command, args),
    op: (operation, args) => pageCall('op', operation, args),
    listen: (event, handler) => {
      let name;
      try {
        name = toText(event);
      } catch (e) {
        return rejected(sentence(e));
      }
      const id = nextId++;
      const entry = create(null);
      entry.event = name;
      entry.handler = handler;
      listeners[id] = entry;
      return apply(then, listening('event:listen', stringify(name), id), [
        () => {
          let stopped = false;
          return () => {
            if (stopped) return;
            stopped = true;
            delete listeners[id];
            apply(then, listening('event:unlisten', stringify(name), id), [undefined, () => {}]);
          };
        },
        (e) => { delete listeners[id]; throw e; },
      ]);
    },
    emit: (event, payload) => {
      let text;
      try {
        const written = payload === undefined ? undefined : stringify(payload);
        text = '{"event":' + quote(event) + ',"payload":' + (written === undefined ? 'null' : written) + '}';
      } catch (e) {
        return rejected(sentence(e));
      }
      return apply(then, call('op', '"event:emit"', text), [() => undefined]);
    },
  };
  define(shell, '__deliver', {
    value: (event, payload) => {
      // Taken first, so a handler that stops or starts listening changes only later events.
      const handlers = create(null);
      let count = 0;
      for (const id in listeners) if (listeners[id].event === event) handlers[count++] = listeners[id].handler;
      for (let i = 0; i < count; i++) {
        try { handlers[i](payload); } catch (e) { log(e); }
      }
    },
  });
  freeze(shell);
  define(window, '__VEMLO_SHELL__', { value: shell, enumerable: false, configurable: false, writable: false });
})();
