// A mirrored record: one lock-guarded value, found by type in the app's state.
//
// `set` compares under the lock, stores, unlocks, then emits. Several writers may set one holder
// (the watch loop, a command, a refresh), so each stored record takes a number under the lock and
// an emit whose number is older than one already sent is dropped: the pages never see an older
// record arrive after a newer one. A failure while the lock is held leaves the holder broken, and
// every later use throws `Broken`: on the main thread that stops the program, in a task it ends
// that task only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app.hpp"

namespace vemlo::menubar {

struct Broken : std::logic_error {
  Broken() : std::logic_error("a record lock was left broken by a failure while it was held") {}
};

// A holder's "in flight" flag, taken for one request and given back however the request ends,
// a throw included: a flag left set would refuse every later request.
class InFlight {
 public:
  explicit InFlight(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() {
    if (held_) flag_.store(false);
  }
  // false when another request held the flag already (it is then left to that one).
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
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
  // `event`, running `before_emit` (outside the lock) in between; answers whether it was stored.
  // `with_emit` runs with the record right after its event, in the same order as the events, and
  // not at all when the event is dropped as older: what it shows follows the last stored record.
  template <class ToJson, class BeforeEmit = void (*)(), class WithEmit = void (*)(const Record&)>
  bool set(const platform::App& app, const Record& next, std::string_view event, ToJson&& to_json,
           BeforeEmit&& before_emit = [] {}, WithEmit&& with_emit = [](const Record&) {}) {
    return update(
        app, [&](const Record&) -> std::optional<Record> { return next; }, event, to_json, before_emit,
        with_emit);
  }

  // Like `set`, with the new record made from the stored one under the lock: `make` answers the
  // record to store, or nothing to leave it as it is.
  template <class Make, class ToJson, class BeforeEmit = void (*)(), class WithEmit = void (*)(const Record&)>
  bool update(const platform::App& app, Make&& make, std::string_view event, ToJson&& to_json,
              BeforeEmit&& before_emit = [] {}, WithEmit&& with_emit = [](const Record&) {}) {
    std::uint64_t number;
    std::optional<Record> stored;
    {
      std::lock_guard lock(mu_);
      check();
      bool changed = guarded([&] {
        std::optional<Record> next = make(record_);
        if (!next || record_ == *next) return false;
        record_ = *next;
        stored = std::move(next);
        return true;
      });
      if (!changed) return false;
      number = ++stored_;
    }
    before_emit();
    std::string json = to_json(*stored);
    std::lock_guard order(emit_mu_);
    if (number < emitted_) return true;
    emitted_ = number;
    app.emit_json(event, std::move(json));  // queues it for the pages, in order
    with_emit(*stored);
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
