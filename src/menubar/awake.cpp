#include "menubar/awake.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <thread>

#include "menubar/wake.hpp"
#include "support/json.hpp"

namespace vemlo::menubar::awake {

namespace {

namespace process = support::process;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
std::uint64_t less(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::shared_ptr<Awake> holder(const platform::App& app) { return app.state<Awake>(); }

// Milliseconds run: the earlier stretches, and the current one while it runs.
std::uint64_t elapsed(const AwakeSession& session, std::uint64_t now) {
  if (!session.since_ms) return session.accumulated_ms;
  return add(session.accumulated_ms, less(now, *session.since_ms));
}

bool running(const std::optional<AwakeSession>& session) { return session && session->since_ms; }

// A killed child ends at once, but its wait still has the limit every wait has.
void end(const lid::System& system, std::optional<process::Child>& child) {
  if (!child) return;
  auto ending = *child;
  child.reset();
  (void)process::kill(ending);
  (void)process::wait_for(ending, system.wait_limit);
}

// The keep-awake child has a pipe from us as standard input and lets go of it once it holds
// something; when it can hold nothing it ends with an error. Either way the pipe's read end
// closes, which a poll of our write end reports as an error. Waits at most `ready_limit`; a
// child that does not hold by then is ended. Whether it holds.
bool holds(const lid::System& system, process::Child& child) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + system.ready_limit;
  bool closed = false;
  while (!closed) {
    const auto now = steady_clock::now();
    if (now >= deadline) break;
    pollfd input{child.input, 0, 0};
    const auto left = ceil<milliseconds>(deadline - now).count();
    const int polled = poll(&input, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (polled < 0 && errno != EINTR) break;
    closed = polled > 0;
  }
  process::close_input(child);
  if (closed) {
    // A child that ends closes its input a moment before it can be reaped: a short look tells
    // an ending child from one that let go and holds.
    for (auto look = steady_clock::now() + milliseconds(100);;) {
      auto polled = process::try_wait(child);
      if (!polled) break;
      if (polled->has_value()) return false;  // ended, and reaped
      if (steady_clock::now() >= look) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  (void)process::kill(child);
  (void)process::wait_for(child, system.wait_limit);
  return false;
}

// Whether a screen other than the computer's own panel is online. A list that cannot be read
// counts as none.
bool external_display(const platform::App& app) {
  auto screens = app.screens().online();
  if (!screens) return false;
  std::size_t asked = std::min<std::size_t>(screens->size(), 16);
  for (std::size_t k = 0; k < asked; ++k) {
    if (!(*screens)[k].builtin) return true;
  }
  return false;
}

}  // namespace

std::string to_json(const State& state) {
  using support::json::Ordered;
  auto opt = [](const auto& value) { return value ? Ordered(*value) : Ordered(nullptr); };
  Ordered power{{"pluggedIn", state.power.plugged_in}, {"batteryPercent", opt(state.power.battery_percent)}};
  return support::json::write(Ordered{{"active", state.active},
                                      {"paused", state.paused},
                                      {"since", opt(state.since)},
                                      {"until", opt(state.until)},
                                      {"frozen", opt(state.frozen)},
                                      {"power", power},
                                      {"available", state.available},
                                      {"lid", opt(state.lid)},
                                      {"lidOffered", state.lid_offered}});
}

bool allowed(const DevicePower& power) {
  return power.plugged_in || (power.battery_percent && *power.battery_percent >= 11);
}

DevicePower device_power(const platform::App& app) { return app.power().read(); }

std::uint64_t monotonic_ms(const platform::App& app) {
  auto since = lid::system(app).clock->now() - holder(app)->epoch;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

Now clocks(const platform::App& app) {
  const auto& system = lid::system(app);
  return Now{system.wall_ms ? system.wall_ms() : 0, monotonic_ms(app)};
}

std::uint64_t wall_ms(Now now, std::uint64_t monotonic) {
  if (monotonic >= now.monotonic) return add(now.wall, monotonic - now.monotonic);
  return less(now.wall, now.monotonic - monotonic);
}

std::uint64_t wall_ms(const platform::App& app, std::uint64_t monotonic) { return wall_ms(clocks(app), monotonic); }

State record_of(const Awake& awake, const std::optional<AwakeSession>& session, bool child,
                const DevicePower& power, std::optional<lid::LidState> lid, Now now) {
  State state;
  state.active = running(session) && child;
  state.paused = session && !session->since_ms;
  if (running(session)) {
    const auto& s = *session;
    if (s.limit_ms) {
      state.until = wall_ms(now, add(*s.since_ms, less(*s.limit_ms, s.accumulated_ms)));
    } else {
      state.since = wall_ms(now, less(*s.since_ms, s.accumulated_ms));
    }
  } else if (state.paused) {
    const auto& s = *session;
    if (s.limit_ms) {
      std::uint64_t left = less(*s.limit_ms, s.accumulated_ms);
      std::uint64_t seconds = left / 1000 + (left % 1000 != 0);
      state.frozen = seconds > kMax / 1000 ? kMax : seconds * 1000;
    } else {
      state.frozen = s.accumulated_ms / 1000 * 1000;
    }
  }
  state.power = power;
  state.available = allowed(power);
  if (state.active && awake.lid_offered && lid) state.lid = lid::name(*lid);
  state.lid_offered = awake.lid_offered;
  return state;
}

std::vector<std::string> caffeinate_args(const AwakeSession& session, std::uint64_t now, int pid) {
  std::vector<std::string> args{"-i"};
  if (session.limit_ms) {
    std::uint64_t left = less(*session.limit_ms, elapsed(session, now));
    std::uint64_t seconds = left / 1000 + (left % 1000 != 0);
    args.insert(args.end(), {"-t", std::to_string(std::max<std::uint64_t>(1, seconds))});
  }
  args.insert(args.end(), {"-w", std::to_string(pid)});
  return args;
}

void init(const platform::App& app) {
  const auto& system = lid::system(app);
  bool offered = lid::offered(system);
  app.manage(std::make_shared<Awake>(offered, system.clock->now()));
  lid::recover(app, system);
  if (system.watch) lid::watch(app);
}

void release(const lid::System& system, Held& held) {
  end(system, held.caffeinate_child);
  if (held.lid_hold) {
    auto hold = std::move(*held.lid_hold);
    held.lid_hold.reset();
    lid::release(system, std::move(hold));
  }
}

void shutdown(const platform::App& app) {
  auto awake = holder(app);
  if (!awake) return;
  const auto& system = lid::system(app);
  std::unique_lock lock(awake->held_mu);
  // A hold the pass has out is back once its programs have ended, each within its limit.
  awake->lid_returned.wait_for(lock, system.wait_limit * 4, [&] { return !awake->lid_out; });
  release(system, awake->held);
  awake->held.awake_session.reset();
}

// The pass keeps `held` locked except while the lid hold's programs run: a page's command then
// never waits behind a hung sudo or pmset. The hold is out of `held` meanwhile (`lid_out`), and
// the exit waits for it to come back.
void reconcile(const platform::App& app) {
  const auto& system = lid::system(app);
  auto awake = holder(app);
  DevicePower power = device_power(app);
  std::uint64_t now = monotonic_ms(app);

  std::unique_lock lock(awake->held_mu);
  Held& held = awake->held;
  auto& session = held.awake_session;
  std::optional<lid::Hold> leaving;  // released once the lock is down
  auto drop_lid = [&] {
    if (!held.lid_hold) return;
    leaving = std::move(held.lid_hold);
    held.lid_hold.reset();
    awake->lid_out = true;
  };

  // A child that has ended is already reaped: its pid may be another process's by now, so it is
  // neither signalled nor waited for again.
  if (held.caffeinate_child) {
    auto polled = process::try_wait(*held.caffeinate_child);
    if (!polled || polled->has_value()) {
      held.caffeinate_child.reset();
      drop_lid();
      session.reset();
    }
  }
  if (!allowed(power)) session.reset();
  if (session && session->limit_ms && elapsed(*session, now) >= *session->limit_ms) session.reset();

  std::optional<lid::LidState> lid;
  bool blank = false;
  bool lid_closed_alone = false;
  if (!running(session)) {
    end(system, held.caffeinate_child);
    drop_lid();
  } else {
    if (!held.caffeinate_child) {
      auto started = process::spawn({system.caffeinate, caffeinate_args(*session, now, getpid()),
                                     process::Stdio::Pipe, process::Stdio::Null, process::Stdio::Null});
      // A child that holds nothing (it ended at once with an error) is no Stay Awake.
      if (started && holds(system, *started)) {
        held.caffeinate_child = *started;
      } else {
        session.reset();
        drop_lid();
      }
    }
    if (held.caffeinate_child && !awake->lid_offered) {
      drop_lid();
    } else if (held.caffeinate_child) {
      lid::Hold hold = held.lid_hold ? std::move(*held.lid_hold) : lid::Hold{lid::marker(app)};
      held.lid_hold.reset();
      awake->lid_out = true;
      lock.unlock();
      lid = lid::keep(system, hold);
      bool closed = *lid == lid::LidState::Held && lid::flag(system, "AppleClamshellState");
      lid_closed_alone = closed && !external_display(app);
      lock.lock();
      held.lid_hold = std::move(hold);
      awake->lid_out = false;
      awake->lid_returned.notify_all();
      // The display sleeps once per closing of the lid, not at every pass while it stays closed.
      blank = lid_closed_alone && !held.blanked;
    }
  }
  held.blanked = lid_closed_alone;

  State next = record_of(*awake, session, held.caffeinate_child.has_value(), power, lid, clocks(app));
  bool stored = awake->store(next);
  lock.unlock();

  if (leaving) {
    lid::release(system, std::move(*leaving));
    std::lock_guard relock(awake->held_mu);
    awake->lid_out = false;
    awake->lid_returned.notify_all();
  }
  if (blank) lid::blank(system);
  if (stored) app.emit_json("awake://state", to_json(next));
}

State awake_state(const platform::App& app) { return holder(app)->record(); }

support::Status awake_start(const platform::App& app, std::optional<std::uint64_t> seconds) {
  if (!allowed(device_power(app))) return support::error("Connect a charger or charge above 10% to use Stay Awake");
  const auto& system = lid::system(app);
  auto awake = holder(app);
  {
    std::lock_guard lock(awake->held_mu);
    end(system, awake->held.caffeinate_child);
    std::optional<std::uint64_t> limit;
    if (seconds) limit = *seconds > kMax / 1000 ? kMax : *seconds * 1000;
    awake->held.awake_session = AwakeSession{limit, monotonic_ms(app), 0};
  }
  lid::WAKE.send();
  return {};
}

void awake_pause(const platform::App& app) {
  std::uint64_t now = monotonic_ms(app);
  auto awake = holder(app);
  {
    std::lock_guard lock(awake->held_mu);
    auto& session = awake->held.awake_session;
    if (running(session)) {
      session->accumulated_ms = add(session->accumulated_ms, less(now, *session->since_ms));
      session->since_ms.reset();
    }
  }
  lid::WAKE.send();
}

support::Status awake_resume(const platform::App& app) {
  if (!allowed(device_power(app))) return support::error("Connect a charger or charge above 10% to resume Stay Awake");
  auto awake = holder(app);
  {
    std::lock_guard lock(awake->held_mu);
    auto& session = awake->held.awake_session;
    if (session && !session->since_ms) session->since_ms = monotonic_ms(app);
  }
  lid::WAKE.send();
  return {};
}

void awake_stop(const platform::App& app) {
  auto awake = holder(app);
  {
    std::lock_guard lock(awake->held_mu);
    awake->held.awake_session.reset();
  }
  lid::WAKE.send();
}

}  // namespace vemlo::menubar::awake
