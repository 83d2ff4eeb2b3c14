// What the daemon link needs from outside, in one place so tests can replace it in code: the
// daemon's address, the clock its timers read, and its time limits. Production uses the defaults.
// The daemon's port and the url helper live here too, so the mirrors depend on the link alone and
// not on the watch loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace vemlo::menubar::daemon {

inline constexpr std::uint32_t DAEMON_PORT = 1729;

// The daemon's address followed by `path`: "http://127.0.0.1:1729" + path in production.
std::string url(const platform::App& app, std::string_view path);

}  // namespace vemlo::menubar::daemon

namespace vemlo::menubar {

struct Link {
  using ms = std::chrono::milliseconds;

  std::string base;  // "http://127.0.0.1:1729"
  support::Clock* clock = &support::real_clock();
  ms probe_limit{1000};     // "/" each tick
  ms poll_limit{5000};      // every other request of a tick
  ms sessions_limit{3000};  // the sessions list
  ms quit_limit{5000};      // "/shutdown"
  ms start_limit{20000};    // the model server's start
  ms stop_limit{15000};     // the model server's stop
  ms share_limit{20000};    // "/remote-share"
  ms unshare_limit{10000};  // "/remote-unshare"
  ms login_limit{330000};   // the whole AT Protocol sign-in
  ms settling_pause{500};   // between ticks while the model server starts
  ms pause{5000};           // between ticks otherwise

  // The did:plc directory: an https URL ending in "/" to which a whole DID is appended.
  std::string plc_directory = "https://plc.directory/";
  // Builds the client of one public profile read (https only, proxies from the environment);
  // each read has its own, so reads of different accounts never wait on one another.
  std::function<support::Result<support::http::Client>()> profiles_client;

  static Link defaults();
};

// The link registered with the app; the defaults are registered on first use.
const Link& link(const platform::App& app);

}  // namespace vemlo::menubar
