// What a backend may ask of the app that hosts it: the narrow way back from the toolkit into the
// program. Every call is on the main thread unless it says otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/config.hpp"
#include "platform/environment.hpp"
#include "platform/invocation.hpp"
#include "platform/window.hpp"

namespace platform {

class Host {
 public:
  virtual ~Host() = default;

  // Any thread.
  virtual const AppConfig& config() const = 0;
  virtual const Environment& environment() const = 0;

  // The loop is ready: the configured windows are made, the setup hook runs, then the ready event.
  // false when set-up failed (the backend then ends the loop with a failure status).
  virtual bool ready() = 0;
  // The last window has closed: an exit request without a code, which the program may refuse.
  virtual void last_window_closed() = 0;
  // The system asks the program to end; `leaving` when the session is ending.
  virtual void quit_requested(bool leaving) = 0;
  virtual void window_event(const std::string& label, const WindowEvent& event) = 0;
  // The page in `label` tried to leave the app's pages for `url` (in its main frame or a new view);
  // the view has refused it.
  virtual void outside_link(const std::string& label, const std::string& url) = 0;

  // One message the page in `label` posted through the bridge; `reply` answers it once, from any
  // thread.
  virtual void page_message(const std::string& label, std::string_view message, Reply reply) = 0;
  // The page in `label` (re)loads or went away: its listeners are gone with it.
  virtual void page_gone(const std::string& label) = 0;
  // The script to run before the page's own scripts in the main frame of the window `label`,
  // `extra` appended, and the token it sends with every message. Each call makes the window a
  // new token: only messages carrying the window's last token are answered, so a frame without
  // the script (an iframe) is not.
  struct BridgeScript {
    std::string script;
    std::string token;
  };
  virtual BridgeScript bridge_script(const std::string& label, const std::optional<std::string>& extra) = 0;
};

// The script that hands one event to the page's global (`json` is the payload as JSON text).
std::string delivery_script(const std::string& event, const std::string& json);

}  // namespace platform
