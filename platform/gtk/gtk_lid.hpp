// The lid as logind sees it: its LidClosed property and the PropertiesChanged signal that
// announces a change, over the system bus.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace platform::gtk {

// Whether a PropertiesChanged signal's parameters (sa{sv}as) tell of the Manager's LidClosed,
// changed with its value or invalidated.
bool tells_of_lid(GVariant* parameters);

class Logind {
 public:
  // `bus` is the bus logind is on; "" for the system bus.
  explicit Logind(std::string bus = "");
  ~Logind();
  Logind(const Logind&) = delete;
  Logind& operator=(const Logind&) = delete;

  // LidClosed; false without a bus, without logind or on any error. Any thread: it waits for
  // logind's answer, at most a second, with no lock held.
  bool closed();
  // Calls `changed` on the calling thread's main context each time LidClosed changes. false when
  // there is no bus or logind does not answer. Main thread, once.
  bool watch(std::function<void()> changed);

 private:
  // The one connection, a new reference; nullptr without a bus. A closed one is replaced.
  GDBusConnection* connection();
  // The property's value, or nothing when logind does not answer.
  std::optional<bool> read(GDBusConnection* bus);

  std::string bus_;
  std::mutex mu_;
  GDBusConnection* connection_ = nullptr;  // under mu_
  GDBusConnection* watched_ = nullptr;      // the connection `watch` subscribed on
  guint subscription_ = 0;
};

}  // namespace platform::gtk
