// The AT Protocol sign-in: one POST to the daemon, then its event stream until "signed_in" or
// "error"; the browser is opened for each "authorize" event.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app.hpp"
#include "support/event_stream.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace vemlo::menubar::atproto {

class Atproto;

// Clears the holder's `signing_in` however the sign-in ends.
class Login {
 public:
  explicit Login(std::shared_ptr<Atproto> holder);
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;
  ~Login();

 private:
  std::shared_ptr<Atproto> holder_;
};

// The body of `atproto_login`.
support::Status atproto_login(const platform::App& app, const std::string& handle);
// The POST and the event stream that follows it, for a normalised handle.
support::Status request(const platform::App& app, const std::string& handle);
// The closing status poll of a sign-in.
void refresh(const platform::App& app);
// An event of the stream as the sign-in reads it: its name and the JSON of its last "data:" line
// (both trimmed), when it has both and that line is JSON.
std::optional<std::pair<std::string, support::json::Json>> sse_event(const support::event_stream::Event& event);
// The error text of a sign-in answered outside 2xx.
std::string reason(std::string_view body, long status);

}  // namespace vemlo::menubar::atproto
