// The global the pages reach the native side through, defined before their own scripts run.
// Listener ids are chosen by the page and registered locally before the native side hears of
// them, so an event emitted right after registration is never lost.
#include <string>

#include "app_core.hpp"
#include "support/json.hpp"

namespace platform {

namespace {

constexpr const char* kScript = R"JS((() => {
  if (window.__VEMLO_SHELL__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vemlo;
  const post = channel ? channel.postMessage.bind(channel) : null;
  const label = __LABEL__;
  const listeners = new Map();
  let nextId = 1;
  const sentence = (e) =>
    typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e);
  const call = (kind, name, args) => {
    if (!post) return Promise.reject('not running inside Vemlo');
    let message;
    try {
      message = JSON.stringify({ kind, name: String(name), args: args === undefined ? {} : args });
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
)JS";

}  // namespace

std::string AppCore::bridge_script(const std::string& label, const std::optional<std::string>& extra) const {
  std::string script = kScript;
  const std::string placeholder = "__LABEL__";
  script.replace(script.find(placeholder), placeholder.size(), support::json::script_string(label));
  if (extra) {
    script += '\n';
    script += *extra;
  }
  return script;
}

// The script that hands one event to a page.
std::string delivery_script(const std::string& event, const std::string& json) {
  return "window.__VEMLO_SHELL__&&window.__VEMLO_SHELL__.__deliver(" + support::json::script_string(event) + "," +
         json + ");";
}

}  // namespace platform
