// Routing of the pages' calls. The calling window comes from the shell, never from the page.
// The program's own commands answer only the panel page; shell operations are checked against
// the permission table.
#include <string>

#include "app_core.hpp"
#include "support/json.hpp"

namespace platform {

namespace {

constexpr std::string_view kCommandWindow = "panel";

}  // namespace

void AppCore::page_message(const std::string& label, std::string_view message, Reply reply) {
  auto parsed = support::json::parse(message);
  if (!parsed || !parsed->is_object() || !parsed->contains("kind") || !parsed->contains("name") ||
      !(*parsed)["kind"].is_string() || !(*parsed)["name"].is_string()) {
    reply.reject("malformed call");
    return;
  }
  const std::string kind = (*parsed)["kind"].get<std::string>();
  const std::string name = (*parsed)["name"].get<std::string>();
  nlohmann::json args = parsed->contains("args") ? (*parsed)["args"] : nlohmann::json::object();
  if (args.is_null()) args = nlohmann::json::object();
  if (!args.is_object()) {
    reply.reject("the arguments of " + name + " must be an object");
    return;
  }

  if (kind == "command") {
    if (label != kCommandWindow) {
      reply.reject("Command " + name + " not allowed on window " + label);
      return;
    }
    Invocation call{name, std::move(args), label, reply};
    if (!hooks_.command || !hooks_.command(app(), call)) reply.reject("Command " + name + " not found");
    return;
  }
  if (kind == "op") {
    if (!allowed(config_, name, label)) {
      reply.reject(name + " not allowed on window " + label);
      return;
    }
    shell_operation(label, name, args, reply);
    return;
  }
  reply.reject("malformed call");
}

void AppCore::shell_operation(const std::string& label, const std::string& op, const nlohmann::json& args,
                              const Reply& reply) {
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto payload = [&]() { return support::json::write(args.contains("payload") ? args["payload"] : nlohmann::json()); };

  if (op == "event:listen" || op == "event:unlisten") {
    auto event = text_arg("event");
    auto id = args.find("id");
    auto number = id == args.end() ? std::nullopt : support::json::as_u64(*id);
    if (!event || !number) {
      reply.reject(op + " needs an event name and a listener id");
      return;
    }
    if (op == "event:listen") {
      listeners_[label][*number] = *event;
    } else if (auto page = listeners_.find(label); page != listeners_.end()) {
      page->second.erase(*number);
    }
    reply.resolve(nullptr);
    return;
  }
  if (op == "event:emit") {
    auto event = text_arg("event");
    if (!event) return reply.reject("event:emit needs an event name");
    emit(*event, payload());
    return reply.resolve(nullptr);
  }
  if (op == "event:emit_to") {
    auto event = text_arg("event");
    auto target = text_arg("target");
    if (!event || !target) return reply.reject("event:emit_to needs a target and an event name");
    emit_to(*target, *event, payload());
    return reply.resolve(nullptr);
  }
  if (op.rfind("app:", 0) == 0) {
    nlohmann::json answer;
    if (op == "app:name") answer = config_.product_name;
    else if (op == "app:version") answer = config_.version;
    else if (op == "app:identifier") answer = config_.identifier;
    else if (op == "app:shell_version") answer = "1";
    else if (op == "app:bundle_type") answer = nullptr;
    else if (op == "app:supports_multiple_windows") answer = true;
    else return reply.reject(op + " is not available on this platform");
    return reply.resolve(answer);
  }
  if (op == "window:list") return reply.resolve(shell_->window_labels());
  if (op.rfind("window:", 0) == 0) {
    auto answer = shell_->window_operation(label, op, support::json::write(args));
    if (answer) reply.resolve_json(std::move(*answer));
    else reply.reject(answer.error());
    return;
  }
  reply.reject(op + " is not available on this platform");
}

}  // namespace platform
