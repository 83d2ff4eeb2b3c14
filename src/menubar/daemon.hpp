// The daemon link: the daemon's health as the pages see it, and its address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "menubar/holder.hpp"
#include "platform/app.hpp"

namespace vemlo::menubar::daemon {

inline constexpr std::uint32_t DAEMON_PORT = 1729;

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

// "http://127.0.0.1:1729" followed by `path`.
std::string url(std::string_view path);

void init(const platform::App& app);
Health current(const platform::App& app);
void set(const platform::App& app, const Health& health);

}  // namespace vemlo::menubar::daemon
