// The power worker and how it is woken. One worker thread runs every Stay Awake pass; whoever
// changes something the pass depends on (the watch loop's tick, a Stay Awake command, the power
// supplies, the lid, the screens) sends it one unit message, and the wakes queued while a pass
// runs are folded into one next pass.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/app.hpp"

namespace vemlo::menubar::lid {

// An unbounded channel of unit messages: what is queued is a count, so it never grows.
class Channel {
 public:
  // Never blocks.
  void send();
  // Waits for a message, then takes it and every other one already queued; how many it took.
  std::uint64_t receive();
  // How many are queued now.
  std::uint64_t queued() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t queued_ = 0;
};

class Wake {
 public:
  // Sets the sending end, once; false (and nothing changes) when it was set before.
  bool set(std::shared_ptr<Channel> channel);
  // One message when the channel is set; nothing otherwise, and the sender never waits.
  void send() const;

 private:
  std::atomic<std::shared_ptr<Channel>*> channel_{nullptr};
};

extern Wake WAKE;

// Creates the channel, starts the worker and registers the notifications; a second call does
// nothing. Main thread, at start-up.
void watch(const platform::App& app);

// The worker's loop: one `pass` per receive, for ever. A thread of its own.
[[noreturn]] void reconcile_worker(std::shared_ptr<Channel> channel, std::function<void()> pass);

// The notifications' callbacks: each only wakes the worker.
void on_root();
void on_power();
void on_displays();

}  // namespace vemlo::menubar::lid
