// Routing of the pages' calls. The calling window comes from the shell, never from the page, and
// a message counts only when it carries the window's bridge token. The program's own commands
// answer only the panel page; shell operations are checked against the permission table.
#include <sys/random.h>

#include <cstdio>
#include <string>

#include "app_core.hpp"
#include "support/json.hpp"
#include "window_ops.hpp"

namespace platform {

namespace {

// Gives each window's page a script with a random token, then routes the messages that come back.
// The two halves meet in tokens_, guarded by tokens_mu_: bridge_script stores the token for a
// label, and page_message refuses a message whose token differs, so a label needs its script
// first. A message then passes checks of its shape and arguments before it goes either to the
// command hook, for this one label alone, or through the permission table to shell_operation.
constexpr std::string_view kCommandWindow = "panel";

// Turns 16 random bytes into 32 hex digits, high half first: 0xa7 gives "a7". getrandom may be
// interrupted or return fewer bytes than asked, hence the loop; any other failure ends the
// program, since there is no weaker source to fall back on.
std::string fresh_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    got += std::size_t(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

}  // namespace

// A new script for the same label replaces its token, so messages carrying the earlier one are
// refused from then on. The token is stored before the script is returned, so no page can call
// ahead of it.
Host::BridgeScript AppCore::bridge_script(const std::string& label, const std::optional<std::string>& extra) {
  std::string token = fresh_token();
  {
    std::lock_guard lock(tokens_mu_);
    tokens_[label] = token;
  }
  return {bridge_script_text(label, token, extra), token};
}

void AppCore::page_message(const std::string& label, std::string_view message, Reply reply) {
  auto parsed = support::json::parse(message);
  if (!parsed || !parsed->is_object()) return reply.reject("malformed call");
  nlohmann::json& call = *parsed;
  auto token = call.find("token");
  {
    // The lock covers only the comparison and is released before a command or operation runs. An
    // unknown label gets the same answer as a wrong token.
    std::lock_guard lock(tokens_mu_);
    auto expected = tokens_.find(label);
    if (token == call.end() || !token->is_string() || expected == tokens_.end() ||
        token->get<std::string>() != expected->second) {
      return reply.reject("calls are answered only for the app's own pages");
    }
  }
  auto kind = call.find("kind");
  auto name_member = call.find("name");
  if (kind == call.end() || !kind->is_string() || name_member == call.end() || !name_member->is_string()) {
    return reply.reject("malformed call");
  }
  const std::string name = name_member->get<std::string>();
  auto args_member = call.find("args");
  // Missing or null arguments count as an empty object, so later code can rely on having an
  // object.
  nlohmann::json args = args_member == call.end() ? nlohmann::json::object() : std::move(*args_member);
  if (args.is_null()) args = nlohmann::json::object();
  if (!args.is_object()) return reply.reject("the arguments of " + name + " must be an object");

  if (*kind == "command") {
    if (label != kCommandWindow) return reply.reject("Command " + name + " not allowed on window " + label);
    Invocation invocation{name, std::move(args), label, reply};
    // A hook that returns false doesn't know the name, and only then is the call rejected here;
    // the invocation carries its own reply for the hook to answer with.
    if (!hooks_.command || !hooks_.command(app(), invocation)) reply.reject("Command " + name + " not found");
    return;
  }
  if (*kind == "op") {
    if (!allowed(config_, name, label)) return reply.reject(name + " not allowed on window " + label);
    return shell_operation(label, name, args, reply);
  }
  reply.reject("malformed call");
}

// Expects what page_message has already checked: an allowed operation and arguments that are an
// object.
void AppCore::shell_operation(const std::string& label, const std::string& op, const nlohmann::json& args,
                              const Reply& reply) {
  // A value of the wrong type is treated like a missing one.
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Without a payload the event carries JSON null.
  auto payload = [&]() { return support::json::write(args.contains("payload") ? args["payload"] : nlohmann::json()); };

  if (op == "event:listen" || op == "event:unlisten") {
    auto event = text_arg("event");
    auto id = args.find("id");
    auto number = id == args.end() ? std::nullopt : support::json::as_u64(*id);
    if (!event || !number) return reply.reject(op + " needs an event name and a listener id");
    if (op == "event:listen") {
      // Listening again under the same id replaces the event name. Unlisten goes by id alone,
      // though it too must name an event, and an unknown id or window still resolves.
      listeners_[label][*number] = *event;
    } else if (auto page = listeners_.find(label); page != listeners_.end()) {
      page->second.erase(*number);
    }
    return reply.resolve(nullptr);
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
  // rfind with position 0 can match only at the start, which makes it a prefix test.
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
  if (op.rfind("window:", 0) == 0) {
    auto answer = window_operation(backend_, label, op, args);
    if (answer) reply.resolve_json(std::move(*answer));
    else reply.reject(answer.error());
    return;
  }
  reply.reject(op + " is not available on this platform");
}

}  // namespace platform
