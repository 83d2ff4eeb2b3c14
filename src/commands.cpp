#include "commands.hpp"

#include <functional>
#include <map>
#include <string>

#include "menubar/account.hpp"
#include "menubar/atproto.hpp"
#include "menubar/awake.hpp"
#include "menubar/daemon.hpp"
#include "menubar/inference.hpp"
#include "menubar/panel.hpp"
#include "menubar/remote.hpp"
#include "menubar/sessions.hpp"

namespace vemlo {

namespace {

using Body = std::function<support::Result<std::string>(const platform::App&, const nlohmann::json& args)>;

enum class RunsOn { Main, Task };

struct Command {
  RunsOn runs_on;
  Body body;
};

template <class Read>
Body record(Read read) {
  return [read](const platform::App& app, const nlohmann::json&) -> support::Result<std::string> { return read(app); };
}

const std::map<std::string, Command, std::less<>>& table() {
  using namespace menubar;
  static const std::map<std::string, Command, std::less<>> commands{
      {"daemon_health", {RunsOn::Main, record([](auto& app) { return daemon::to_json(daemon::current(app)); })}},
      {"inference_state",
       {RunsOn::Main, record([](auto& app) { return inference::to_json(inference::current(app)); })}},
      {"sessions_state",
       {RunsOn::Main, record([](auto& app) { return sessions::to_json(sessions::sessions_state(app)); })}},
      {"account_state", {RunsOn::Main, record([](auto& app) { return account::to_json(account::current(app)); })}},
      {"remote_state", {RunsOn::Main, record([](auto& app) { return remote::to_json(remote::remote_state(app)); })}},
      {"atproto_state",
       {RunsOn::Main, record([](auto& app) { return atproto::to_json(atproto::atproto_state(app)); })}},
      {"awake_state", {RunsOn::Main, record([](auto& app) { return awake::to_json(awake::awake_state(app)); })}},
      {"panel_ready",
       {RunsOn::Main,
        [](const platform::App& app, const nlohmann::json&) -> support::Result<std::string> {
          panel::finish_warm_up(app);
          return std::string("null");
        }}},
  };
  return commands;
}

void answer(const platform::Reply& reply, support::Result<std::string> result) {
  if (result) reply.resolve_json(std::move(*result));
  else reply.reject(result.error());
}

}  // namespace

bool dispatch_command(const platform::App& app, platform::Invocation& call) {
  auto it = table().find(call.command);
  if (it == table().end()) return false;
  const Command& command = it->second;
  if (command.runs_on == RunsOn::Main) {
    answer(call.reply, command.body(app, call.args));
    return true;
  }
  app.spawn([app, body = command.body, args = call.args, reply = call.reply] { answer(reply, body(app, args)); });
  return true;
}

}  // namespace vemlo
