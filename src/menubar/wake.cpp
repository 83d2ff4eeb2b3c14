#include "menubar/wake.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "menubar/awake.hpp"
#include "menubar/lid.hpp"

namespace vemlo::menubar::lid {

Wake WAKE;

void Channel::send() {
  {
    std::lock_guard lock(mu_);
    ++queued_;
  }
  cv_.notify_one();
}

std::uint64_t Channel::receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return queued_ > 0; });
  return std::exchange(queued_, 0);
}

std::uint64_t Channel::queued() const {
  std::lock_guard lock(mu_);
  return queued_;
}

bool Wake::set(std::shared_ptr<Channel> channel) {
  // The channel lives for the rest of the process: a sender may read it at any moment.
  auto* kept = new std::shared_ptr<Channel>(std::move(channel));
  std::shared_ptr<Channel>* none = nullptr;
  if (channel_.compare_exchange_strong(none, kept)) return true;
  delete kept;
  return false;
}

void Wake::send() const {
  if (auto* channel = channel_.load()) (*channel)->send();
}

void reconcile_worker(std::shared_ptr<Channel> channel, std::function<void()> pass) {
  while (true) {
    channel->receive();  // every wake queued meanwhile is folded into this one pass
    pass();
  }
}

void on_root() { WAKE.send(); }
void on_power() { WAKE.send(); }
void on_displays() { WAKE.send(); }

void watch(const platform::App& app) {
  auto channel = std::make_shared<Channel>();
  if (!WAKE.set(channel)) return;
  try {
    std::thread(reconcile_worker, channel, [app] { awake::reconcile(app); }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  // Without the root service there is no lid to watch.
  if (!system(app).root || !app.power().watch_lid(on_root)) std::fputs("[lid] no clamshell notifications\n", stderr);
  if (!app.power().watch(on_power)) std::fputs("[lid] no power source notifications\n", stderr);
  if (!app.screens().watch(on_displays)) std::fputs("[lid] no display notifications\n", stderr);
}

}  // namespace vemlo::menubar::lid
