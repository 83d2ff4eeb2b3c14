// What the program asks of the user's desktop: a link handed to the browser or mail program, a
// folder shown in the file manager, text put on the clipboard.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace platform {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Hands an outside link (see `is_outside_link`) to the user's opener as its one argument and
  // returns without waiting; the opener is reaped on a thread of its own. Another link is refused.
  // The error is the system's text when the opener cannot be started. Any thread.
  virtual support::Status open_url(const std::string& url) = 0;

  // Shows the folder `path` in the file manager; nothing is opened or run. Returns at once;
  // `done(shown)` runs later on the main thread, with false when the file manager refused, is
  // missing or did not answer in time. Main thread.
  virtual void reveal_folder(const std::string& path, std::function<void(bool shown)> done) = 0;

  // Clears the clipboard and puts `text` on it; false when the system refused. Main thread.
  virtual bool write_clipboard(const std::string& text) = 0;
};

// Whether a link may leave the app: an http, https or mailto address (the scheme in any case).
bool is_outside_link(std::string_view url);

}  // namespace platform
