/*
 * Collects what the program registers and turns it into an App. The registering methods only store
 * their values, note their name in registered_ and return the builder for chaining; nothing takes
 * effect before build(). There the single-instance guard comes first and may end the process, then
 * the core is made with the hooks, then the backend is attached, and only then does the guard's
 * listener begin to serve later starts.
 */
#include "platform/builder.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app_core.hpp"
#include "single_instance.hpp"

namespace platform {

// A null entry becomes an empty string, so the other arguments keep their positions.
Builder::Builder(int argc, char** argv, Environment environment) : environment_(std::move(environment)) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i] ? argv[i] : "");
}

// An empty socket_path leaves the choice to build(), which derives one from the identifier. The
// guard is on even when the callback is empty.
Builder& Builder::single_instance(SecondInstance callback, std::string socket_path) {
  registered_.push_back("single_instance");
  second_instance_ = std::move(callback);
  socket_path_ = std::move(socket_path);
  guard_ = true;
  return *this;
}

Builder& Builder::autostart(AutostartMode mode, std::vector<std::string> args) {
  registered_.push_back("autostart");
  autostart_ = true;
  autostart_mode_ = mode;
  autostart_args_ = std::move(args);
  return *this;
}

Builder& Builder::panel_converter() {
  registered_.push_back("panel_converter");
  panel_converter_ = true;
  return *this;
}

// There is one handler: a second call replaces the first, though the name is then noted twice.
Builder& Builder::on_command(CommandHandler handler) {
  registered_.push_back("on_command");
  command_ = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  registered_.push_back("on_window_event");
  window_event_ = std::move(handler);
  return *this;
}

// The hook is only kept here; build() hands it to the core and does not run it.
Builder& Builder::setup(SetupHook hook) {
  registered_.push_back("setup");
  setup_ = std::move(hook);
  return *this;
}

namespace {

std::string working_folder() {
  std::string buffer(4096, '\0');
  // ERANGE means that the path did not fit, so the buffer doubles, from 4096 to 8192 and on. Any
  // other failure, such as a folder that was removed, gives an empty string.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// A service that cannot keep an entry: every call answers why.
class NoAutostart : public Autostart {
 public:
  explicit NoAutostart(std::string why) : why_(std::move(why)) {}
  // An error and not false, so that a caller can tell "cannot know" from "switched off".
  support::Result<bool> is_enabled() override { return support::error(why_); }
  support::Status enable() override { return support::error(why_); }
  support::Status disable() override { return support::error(why_); }

 private:
  std::string why_;
};

// The running program's path, links resolved.
std::optional<std::string> running_program() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without saying so and adds no terminator. A full buffer may
  // therefore hold half a path and counts as a failure.
  if (n <= 0 || std::size_t(n) >= buffer.size()) return std::nullopt;
  buffer.resize(std::size_t(n));
  return buffer;
}

// What is missing becomes a NoAutostart with the reason, so build() still succeeds and the caller
// learns of it on using the service.
std::unique_ptr<Autostart> make_autostart(const std::string& name, const Environment& environment,
                                          const std::vector<std::string>& args) {
  if (name.empty()) return std::make_unique<NoAutostart>("the application has no name for its autostart entry");
  auto program = running_program();
  if (!program) return std::make_unique<NoAutostart>("the running program's path cannot be read");
  auto config = environment.config_home();
  if (!config) return std::make_unique<NoAutostart>("there is no home folder to keep the autostart entry in");
  return xdg_autostart(*config + "/autostart", AutostartEntry{name, *program, args});
}

}  // namespace

support::Result<App> Builder::build(AppConfig config) {
  // The guard acts first, before any window exists.
  std::unique_ptr<single_instance::Listener> listener;
  if (guard_) {
    std::string path = socket_path_.empty()
                           ? single_instance::socket_path(config.identifier, environment_.get("XDG_RUNTIME_DIR"))
                           : socket_path_;
    auto acquired = single_instance::acquire(path, working_folder(), args_);
    // Another instance has taken the arguments and the working folder, so this process is done and
    // build() does not return.
    if (acquired.outcome == single_instance::Outcome::HandedOver) {
      std::fflush(nullptr);
      std::exit(0);
    }
    listener = std::move(acquired.listener);
  }

  // The hooks are copied, not moved: second_instance_ is read again below for the listener.
  auto core = std::make_shared<AppCore>(
      std::move(config), environment_, args_,
      Hooks{second_instance_, command_, window_event_, setup_, autostart_, autostart_args_, panel_converter_});
  if (autostart_) core->set_autostart(make_autostart(core->config().product_name, environment_, autostart_args_));
  auto backend = make_backend(*core);
  if (!backend) return support::error(backend.error());
  core->attach(std::move(*backend));

  if (listener) {
    // The core keeps the listener and the listener keeps this callback, so a strong pointer here
    // would hold both alive for good. A handover that arrives after the core is gone is dropped.
    std::weak_ptr<AppCore> weak = core;
    auto callback = second_instance_;
    listener->serve([weak, callback](single_instance::Handover handover) {
      auto alive = weak.lock();
      if (alive && callback) callback(alive->app(), std::move(handover.args), std::move(handover.cwd));
    });
    // Shared, because both the exit hook and the core hold on to it.
    std::shared_ptr<single_instance::Listener> kept(std::move(listener));
    // A normal exit takes our socket and lock away with it.
    core->at_exit([kept] { kept->release(); });
    core->keep(kept);
  }
  return core->app();
}

}  // namespace platform
