// A mirrored record: one lock-guarded value, found by type in the app's state.
//
// `set` compares under the lock, stores, unlocks, then emits. Several writers may set one holder
// (the watch loop, a command, a refresh), so each stored record takes a number under the lock and
// an emit whose number is older than one already sent is dropped: the pages never see an older
// record arrive after a newer one. A failure while the lock is held leaves the holder broken, and
// every later use throws `Broken`: on the main thread that stops the program, in a task it ends
// that task only.
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app.hpp"

namespace vemlo::menubar {

struct Broken : std::logic_error {
  Broken() : std::logic_error("a record lock was left broken by a failure while it was held") {}
};

template <class Record>
class Holder {
 public:
  explicit Holder(Record initial) : record_(std::move(initial)) {}

  Record current() const {
    std::lock_guard lock(mu_);
    check();
    return guarded([&] { return record_; });
  }

  // Stores `next` when it differs from the stored record and emits it with `to_json` under
  // `event`; answers whether it was stored.
  template <class ToJson>
  bool set(const platform::App& app, const Record& next, std::string_view event, ToJson&& to_json) {
    std::uint64_t number;
    {
      std::lock_guard lock(mu_);
      check();
      bool same = guarded([&] { return record_ == next; });
      if (same) return false;
      guarded([&] { record_ = next; });
      number = ++stored_;
    }
    std::string json = to_json(next);
    std::lock_guard order(emit_mu_);
    if (number < emitted_) return true;
    emitted_ = number;
    app.emit_json(event, std::move(json));  // queues it for the pages, in order
    return true;
  }

 private:
  void check() const {
    if (broken_) throw Broken();
  }
  template <class F>
  auto guarded(F&& fn) const {
    try {
      return fn();
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  mutable std::mutex mu_;
  mutable bool broken_ = false;
  Record record_;
  std::uint64_t stored_ = 0;
  std::mutex emit_mu_;
  std::uint64_t emitted_ = 0;
};

}  // namespace vemlo::menubar
