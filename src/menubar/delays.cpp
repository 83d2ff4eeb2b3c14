#include "menubar/delays.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vemlo::menubar {

Delays Delays::real() {
  Delays delays;
  delays.after = [](const platform::App& app, std::chrono::milliseconds delay, std::function<void()> step) {
    try {
      // Captures by value, since the detached thread can outlive the caller.
      std::thread([app, delay, step = std::move(step)]() mutable {
        std::this_thread::sleep_for(delay);
        (void)app.post(std::move(step));
      }).detach();
    } catch (const std::system_error&) {
      std::fputs("failed to spawn thread\n", stderr);
      std::abort();
    }
  };
  return delays;
}

const Delays& delays(const platform::App& app) {
  // The reference outlives this local pointer because the app's state also owns the object.
  if (auto registered = app.state<Delays>()) return *registered;
  app.manage(std::make_shared<Delays>(Delays::real()));  // a racing first use loses harmlessly
  // Looked up again so that the loser of a race gets the registered object.
  return *app.state<Delays>();
}

}  // namespace vemlo::menubar
