// The watch loop over the daemon's HTTP interface, the daemon's health as the pages see it, and
// the quit flow that shuts the daemon down. The daemon's address is the link's (link.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "menubar/holder.hpp"
#include "menubar/link.hpp"
#include "platform/app.hpp"
#include "support/http.hpp"

namespace vemlo::menubar::daemon {

struct Down {
  std::string reason;
  bool operator==(const Down&) const = default;
};
struct Starting {
  bool operator==(const Starting&) const = default;
};
struct Up {
  std::string version;
  bool operator==(const Up&) const = default;
};
using Health = std::variant<Down, Starting, Up>;

std::string to_json(const Health& health);

class Daemon : public Holder<Health> {
 public:
  Daemon() : Holder<Health>(Starting{}) {}
};

// Registers `Daemon` (starting) and starts the watch loop.
void init(const platform::App& app);
// The loop; never returns, unless its clients cannot be built or a holder is left broken (it
// throws `Broken` then). A failure of any other step is reported and the loop goes on.
void watch(const platform::App& app);
// The loop while `going` holds (tests end it).
void watch_while(const platform::App& app, const std::function<bool()>& going);
// One tick with the loop's two clients; answers the pause before the next one.
std::chrono::milliseconds tick(const platform::App& app, support::http::Client& probe,
                               support::http::Client& polling);
// The probe: the daemon's version text (trimmed) when "/" answers 2xx with a whole body of at
// most 4 KiB, else nothing.
std::optional<std::string> ping(const platform::App& app, support::http::Client& probe);

Health current(const platform::App& app);
void set(const platform::App& app, const Health& health);

// Asks the daemon to shut down (5 s at most), then ends the program with code 0.
void quit(const platform::App& app);

}  // namespace vemlo::menubar::daemon
