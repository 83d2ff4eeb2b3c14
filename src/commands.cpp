/*
 * Looks a page's call up by name in one static table, decodes its arguments and answers its Reply
 * with JSON text or an error sentence. dispatch_command picks the route: Main bodies run and are
 * answered before it returns, Later bodies receive the Reply and answer it themselves, and Task
 * bodies are spawned with their own copies of the arguments and the Reply. Small factories wrap
 * plain functions in the shared Body signature, so argument errors arise wherever the body runs.
 * data_dir takes its own route, through a DataDirFlight held in the app's state, whose mutex
 * guards the replies waiting for one shared read.
 */
#include "commands.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "menubar/account.hpp"
#include "menubar/atproto.hpp"
#include "menubar/awake.hpp"
#include "menubar/inference.hpp"
#include "menubar/panel.hpp"
#include "menubar/paths.hpp"
#include "menubar/remote.hpp"
#include "menubar/sessions.hpp"
#include "menubar/signin.hpp"
#include "menubar/watch.hpp"
#include "support/json.hpp"

namespace vemlo {

namespace {

using Json = nlohmann::json;
using Answer = support::Result<std::string>;  // JSON text, or the rejection sentence
using Body = std::function<Answer(const platform::App&, const std::string& name, const Json& args)>;

// Already JSON text, so it goes to resolve_json as it stands.
const std::string kNull = "null";

// The rejection of an argument: "invalid args `key` for command `name`: detail".
support::Error invalid(const std::string& key, const std::string& name, const std::string& detail) {
  return support::error("invalid args `" + key + "` for command `" + name + "`: " + detail);
}

// nullptr means the key is absent; a key holding JSON null gives a pointer to that null value. The
// pointer reaches into `args` and must not outlive it.
const Json* member(const Json& args, const std::string& key) {
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The command's name appears twice in the full sentence: "invalid args `on` for command
// `inference_set`: command inference_set missing required key on".
support::Error missing(const std::string& key, const std::string& name) {
  return invalid(key, name, "command " + name + " missing required key " + key);
}

// Nothing is converted: an explicit null is a wrong type here, not a missing key.
support::Result<std::string> string_arg(const Json& args, const std::string& name, const std::string& key) {
  const Json* v = member(args, key);
  if (!v) return missing(key, name);
  if (!v->is_string()) return invalid(key, name, support::json::invalid_type(*v, "a string"));
  return v->get<std::string>();
}

// Takes true and false alone; 1 and "true" are rejected as wrong types.
support::Result<bool> bool_arg(const Json& args, const std::string& name, const std::string& key) {
  const Json* v = member(args, key);
  if (!v) return missing(key, name);
  if (!v->is_boolean()) return invalid(key, name, support::json::invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

// Whole numbers pass too: 200 and 200.5 both come back as doubles, while "200" is rejected.
support::Result<double> number_arg(const Json& args, const std::string& name, const std::string& key) {
  const Json* v = member(args, key);
  if (!v) return missing(key, name);
  if (!v->is_number()) return invalid(key, name, support::json::invalid_type(*v, "f64"));
  return v->get<double>();
}

// Absent or null: none; else a non-negative whole number that fits in 64 bits.
support::Result<std::optional<std::uint64_t>> optional_u64_arg(const Json& args, const std::string& name,
                                                               const std::string& key) {
  const Json* v = member(args, key);
  // An empty inner optional is a success. Callers test the outer Result for an error and hand the
  // inner optional on.
  if (!v || v->is_null()) return std::optional<std::uint64_t>();
  if (auto n = support::json::as_u64(*v)) return std::optional<std::uint64_t>(*n);
  // A whole number that as_u64 refused has the right type but a value out of range, so -5 reads
  // "invalid value". 1.5 and "60" fall through to "invalid type".
  if (v->is_number_integer()) return invalid(key, name, support::json::invalid_value(*v, "u64"));
  return invalid(key, name, support::json::invalid_type(*v, "u64"));
}

// A Status has no value to show, so success becomes null and a failure keeps its sentence.
Answer done(const support::Status& status) {
  if (!status) return support::error(status.error());
  return kNull;
}

// A template, so that the table can pass generic lambdas. Name and arguments are dropped unread,
// which is why extra members do no harm to these commands.
template <class Read>
Body record(Read read) {
  return [read](const platform::App& app, const std::string&, const Json&) -> Answer { return read(app); };
}

// Decoding happens inside the returned Body, not here, so for a Task command a bad `on` is
// reported from the task.
Body on_flag(support::Status (*body)(const platform::App&, bool)) {
  return [body](const platform::App& app, const std::string& name, const Json& args) -> Answer {
    auto on = bool_arg(args, name, "on");
    if (!on) return support::error(on.error());
    return done(body(app, *on));
  };
}

// A command of one string argument `key`.
Body on_text(const char* key, std::function<Answer(const platform::App&, const std::string&)> body) {
  // `key` is kept as a bare pointer for as long as the table lives, so callers must pass a string
  // literal.
  return [key, body](const platform::App& app, const std::string& name, const Json& args) -> Answer {
    auto text = string_arg(args, name, key);
    if (!text) return support::error(text.error());
    return body(app, *text);
  };
}

// For functions that return nothing: the page learns that the call was made, not how it turned
// out.
Body no_args(std::function<void(const platform::App&)> body) {
  return [body](const platform::App& app, const std::string&, const Json&) -> Answer {
    body(app);
    return kNull;
  };
}

Answer copy_text(const platform::App& app, const std::string& text) {
  if (!app.desktop().write_clipboard(text)) return support::error("the pasteboard refused the write");
  return kNull;
}

// Has the Body signature so the table can hold it, though DataDirFlight is what calls it, with an
// empty argument object.
Answer data_dir(const platform::App& app, const std::string&, const Json&) {
  auto folder = menubar::paths::data_dir(app);
  if (!folder) return support::error(folder.error());
  // Written as JSON, so /p is answered with its quotes, as "/p".
  return support::json::write(Json(*folder));
}

// Main: answered before the dispatcher returns. Later: started on the main thread and answered
// when what it waits for comes back (the body answers the reply itself). Task: on the task runtime.
enum class RunsOn { Main, Later, Task };
using LaterBody = std::function<void(const platform::App&, const std::string& name, const Json& args,
                                     const platform::Reply& reply)>;

// `later` is called for RunsOn::Later and `body` for the other two, without a null check, so an
// entry must fill the one its `runs_on` selects.
struct Command {
  RunsOn runs_on;
  Body body;
  LaterBody later = nullptr;
};

void answer(const platform::Reply& reply, Answer result) {
  if (result) reply.resolve_json(std::move(*result));
  else reply.reject(result.error());
}

// The body of `reveal_path`: answered when the file manager has answered.
void reveal_path(const platform::App& app, const std::string& name, const Json& args, const platform::Reply& reply) {
  auto path = string_arg(args, name, "path");
  if (!path) return reply.reject(path.error());
  // The callback holds its own copy of `reply`, because this function may return long before the
  // file manager answers.
  menubar::paths::reveal_path(app, *path, [reply](support::Status shown) { answer(reply, done(shown)); });
}

const std::map<std::string, Command, std::less<>>& table() {
  using namespace menubar;
  // Built on the first call and const afterwards, so references to its entries stay valid.
  // std::less<> makes the lookup case-sensitive and exact.
  static const std::map<std::string, Command, std::less<>> commands{
      {"daemon_health", {RunsOn::Main, record([](auto& app) { return daemon::to_json(daemon::current(app)); })}},
      {"inference_state",
       {RunsOn::Main, record([](auto& app) { return inference::to_json(inference::current(app)); })}},
      {"sessions_state",
       {RunsOn::Main, record([](auto& app) { return sessions::to_json(sessions::current(app)); })}},
      {"account_state", {RunsOn::Main, record([](auto& app) { return account::to_json(account::current(app)); })}},
      {"remote_state", {RunsOn::Main, record([](auto& app) { return remote::to_json(remote::current(app)); })}},
      {"atproto_state",
       {RunsOn::Main, record([](auto& app) { return atproto::to_json(atproto::current(app)); })}},
      {"awake_state", {RunsOn::Main, record([](auto& app) { return awake::to_json(awake::awake_state(app)); })}},
      {"inference_set", {RunsOn::Task, on_flag(inference::inference_set)}},
      {"remote_set", {RunsOn::Task, on_flag(remote::remote_set)}},
      {"atproto_login",
       {RunsOn::Task, on_text("handle", [](auto& app, auto& handle) { return done(atproto::atproto_login(app, handle)); })}},
      {"data_dir", {RunsOn::Task, data_dir}},
      {"reveal_path", {RunsOn::Later, nullptr, reveal_path}},
      {"copy_text", {RunsOn::Main, on_text("text", copy_text)}},
      {"open_chat", {RunsOn::Main, on_text("id", [](auto& app, auto& id) -> Answer {
                       panel::open_chat(app, id);
                       return kNull;
                     })}},
      {"hide_panel", {RunsOn::Main, no_args([](const platform::App& app) { panel::dismiss(app, false); })}},
      {"panel_ready", {RunsOn::Main, no_args([](const platform::App& app) { (void)panel::finish_warm_up(app); })}},
      {"resize_panel",
       {RunsOn::Main,
        [](const platform::App& app, const std::string& name, const Json& args) -> Answer {
          auto height = number_arg(args, name, "height");
          if (!height) return support::error(height.error());
          panel::resize_panel(app, *height);
          return kNull;
        }}},
      {"quit_app", {RunsOn::Main, no_args(panel::quit_app)}},
      {"awake_start",
       {RunsOn::Main,
        [](const platform::App& app, const std::string& name, const Json& args) -> Answer {
          // Absent or null `seconds` reaches awake_start as an empty optional; *seconds below
          // unwraps the Result, not the optional.
          auto seconds = optional_u64_arg(args, name, "seconds");
          if (!seconds) return support::error(seconds.error());
          return done(awake::awake_start(app, *seconds));
        }}},
      {"awake_resume", {RunsOn::Main, [](const platform::App& app, const std::string&, const Json&) -> Answer {
                          return done(awake::awake_resume(app));
                        }}},
      {"awake_pause", {RunsOn::Main, no_args(awake::awake_pause)}},
      {"awake_stop", {RunsOn::Main, no_args(awake::awake_stop)}},
  };
  return commands;
}

// Runs a task's body; an exception out of it still answers the page, then ends the task.
void answer_task(const platform::Reply& reply, const std::string& name, const std::function<Answer()>& body) {
  try {
    answer(reply, body());
  } catch (const std::exception& e) {
    reply.reject(name + " failed: " + e.what());
    throw;
  } catch (...) {
    // Something thrown that is not a std::exception has no text to add, but the page still needs
    // its answer before the throw goes on.
    reply.reject(name + " failed");
    throw;
  }
}

// Starts a task; a runtime that cannot start one answers the page at once.
void spawn_task(const platform::App& app, const platform::Reply& reply, const std::string& name,
                std::function<void()> task) {
  // The task owns a copy of the reply, so this one is still usable when spawn throws.
  try {
    app.spawn(std::move(task));
  } catch (const std::exception& e) {
    reply.reject("could not start " + name + ": " + e.what());
  }
}

// One "/config" read at a time: a daemon that never answers holds one task, not one per call;
// calls made meanwhile get the answer of the read under way.
class DataDirFlight {
 public:
  // Static and given the shared_ptr, so the closures below can keep the flight alive until the
  // read has ended.
  static void start(std::shared_ptr<DataDirFlight> self, const platform::App& app, const platform::Reply& reply) {
    {
      std::lock_guard lock(self->mu_);
      self->waiting_.push_back(reply);
      // The caller that finds the list empty starts the read; the rest just leave their reply. Of
      // five quick calls the first sees size 1 and goes on, the others see 2 to 5 and return.
      if (self->waiting_.size() > 1) return;
    }
    // Whatever ends the read (an answer, a throw, no task at all), everyone waiting is answered
    // and the next call starts a read of its own.
    auto finish = [self](const Answer& result) {
      std::vector<platform::Reply> replies;
      {
        std::lock_guard lock(self->mu_);
        replies.swap(self->waiting_);
      }
      // Answered outside the lock: a reply that led to another data_dir call on this thread would
      // otherwise block on mu_. The swap has already emptied the list, so such a call starts a
      // fresh read.
      for (const auto& r : replies) answer(r, result);
    };
    try {
      app.spawn([app, finish] {
        try {
          finish(data_dir(app, "data_dir", Json::object()));
        } catch (const std::exception& e) {
          finish(support::error(std::string("data_dir failed: ") + e.what()));
          throw;
        }
      });
    } catch (const std::exception& e) {
      // Without this the list would stay filled, and later calls would join a read that never
      // began.
      finish(support::error(std::string("could not start data_dir: ") + e.what()));
    }
  }

 private:
  std::mutex mu_;
  // Guarded by mu_. Not empty means a read is under way; there is no separate flag.
  std::vector<platform::Reply> waiting_;
};

}  // namespace

// On false the reply has not been touched, so the caller can still answer it.
bool dispatch_command(const platform::App& app, platform::Invocation& call) {
  auto it = table().find(call.command);
  if (it == table().end()) return false;
  const Command& command = it->second;
  if (command.runs_on == RunsOn::Main) {
    answer(call.reply, command.body(app, call.command, call.args));
    return true;
  }
  if (command.runs_on == RunsOn::Later) {
    command.later(app, call.command, call.args, call.reply);
    return true;
  }
  // Must come before the general spawn below, which would start one read per call. The table entry
  // still makes the name known.
  if (call.command == "data_dir") {
    // Per app: the flight lives as long as the app does.
    auto flight = app.state<DataDirFlight>();
    if (!flight) {
      app.manage(std::make_shared<DataDirFlight>());
      flight = app.state<DataDirFlight>();
    }
    DataDirFlight::start(flight, app, call.reply);
    return true;
  }
  // Captured by copy, because `call` belongs to the caller and may be gone when the task runs.
  spawn_task(app, call.reply, call.command, [app, body = command.body, name = call.command, args = call.args,
                                              reply = call.reply] {
    answer_task(reply, name, [&] { return body(app, name, args); });
  });
  return true;
}

}  // namespace vemlo
