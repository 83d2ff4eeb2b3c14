// The pages' command dispatcher with fuzzed argument objects: a command name from the program's
// table (now and then one outside it) and an object built from the input, run through the real
// dispatcher on the fake backend with the daemon on 127.0.0.1. Each run gets an app of its own, so
// a run never sees what an earlier one did (a quit, a sign-in).
//
// What must hold: every call is answered; an answer is JSON, a rejection one UTF-8 sentence; an
// argument of the wrong type, or a missing one, is refused with the decoder's own sentence, and a
// well-typed one never is.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "check.hpp"
#include "commands.hpp"
#include "menubar/testing/fixture.hpp"

namespace {

using Json = nlohmann::json;

// The command table's names (src/commands_test.cpp checks they are all known).
const char* kCommands[] = {"daemon_health", "inference_state", "sessions_state", "account_state", "remote_state",
                           "atproto_state", "awake_state",     "inference_set",  "remote_set",    "atproto_login",
                           "data_dir",      "reveal_path",     "copy_text",      "open_chat",     "hide_panel",
                           "panel_ready",   "resize_panel",    "quit_app",       "awake_start",   "awake_resume",
                           "awake_pause",   "awake_stop"};

enum class Kind { None, Bool, String, Number, OptionalU64 };

struct Argument {
  const char* key;
  Kind kind;
};

// The one argument each command reads, and what it must be.
Argument argument_of(std::string_view name) {
  if (name == "inference_set" || name == "remote_set") return {"on", Kind::Bool};
  if (name == "atproto_login") return {"handle", Kind::String};
  if (name == "reveal_path") return {"path", Kind::String};
  if (name == "copy_text") return {"text", Kind::String};
  if (name == "open_chat") return {"id", Kind::String};
  if (name == "resize_panel") return {"height", Kind::Number};
  if (name == "awake_start") return {"seconds", Kind::OptionalU64};
  return {nullptr, Kind::None};
}

const char* kKeys[] = {"on", "handle", "path", "text", "id", "height", "seconds", "unused"};

Json value(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange(0, depth > 2 ? 5 : 7)) {
    case 0: return nullptr;
    case 1: return in.ConsumeBool();
    case 2: return in.ConsumeIntegral<std::int64_t>();
    case 3: return in.ConsumeIntegral<std::uint64_t>();
    case 4: {
      // Pages send JSON text, which has no NaN or infinity.
      double d = in.ConsumeFloatingPoint<double>();
      return std::isfinite(d) ? Json(d) : Json(0.5);
    }
    // Arguments arrive as JSON text from the page, so their strings are well-formed.
    case 5: return support::text::lossy_utf8(in.ConsumeRandomLengthString(64));
    case 6: {
      Json list = Json::array();
      for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) list.push_back(value(in, depth + 1));
      return list;
    }
    default: {
      Json object = Json::object();
      for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) object[in.PickValueInArray(kKeys)] = value(in, depth + 1);
      return object;
    }
  }
}

bool well_typed(Kind kind, const Json* v) {
  switch (kind) {
    case Kind::None: return true;
    case Kind::Bool: return v && v->is_boolean();
    case Kind::String: return v && v->is_string();
    case Kind::Number: return v && v->is_number();
    case Kind::OptionalU64: return !v || v->is_null() || support::json::as_u64(*v).has_value();
  }
  return false;
}

const char* expected_text(Kind kind) {
  switch (kind) {
    case Kind::Bool: return "a boolean";
    case Kind::String: return "a string";
    case Kind::Number: return "f64";
    default: return "u64";
  }
}

}  // namespace

// The names above must be the table's: a renamed command would otherwise go unfuzzed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vemlo::menubar::testing::Harness h;
  for (const char* name : kCommands) {
    platform::Invocation call{name, Json::object(), "panel", platform::Reply([](bool, std::string) {})};
    fuzz::check(vemlo::dispatch_command(h.app(), call), "every listed name is in the command table");
  }
  h.shell().drain();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string name = in.ConsumeIntegralInRange(0, 31) == 0 ? support::text::lossy_utf8(in.ConsumeRandomLengthString(32))
                                                            : std::string(in.PickValueInArray(kCommands));
  Json args = Json::object();
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) args[in.PickValueInArray(kKeys)] = value(in, 1);

  vemlo::menubar::testing::Harness h;
  const auto answer = h.call(name, args);
  fuzz::check(support::text::is_utf8(answer.payload), "an answer is UTF-8");
  if (answer.ok) fuzz::check(support::json::parse(answer.payload).has_value(), "an answer is JSON");
  else fuzz::check(!answer.payload.empty(), "a rejection says why");

  const bool known = std::find(std::begin(kCommands), std::end(kCommands), name) != std::end(kCommands);
  if (!known) {
    fuzz::check(!answer.ok && answer.payload == "Command " + name + " not found", "an unknown name is not found");
    return 0;
  }
  const Argument argument = argument_of(name);
  const std::string prefix = argument.key ? "invalid args `" + std::string(argument.key) + "` for command `" + name + "`: "
                                          : std::string("invalid args");
  const bool refused_as_args = !answer.ok && answer.payload.rfind(prefix, 0) == 0;
  auto it = argument.key ? args.find(argument.key) : args.end();
  const Json* v = it == args.end() ? nullptr : &*it;
  if (well_typed(argument.kind, v)) {
    fuzz::check(!refused_as_args, "a well-typed argument is accepted");
    return 0;
  }
  std::string detail;
  if (!v) detail = "command " + name + " missing required key " + argument.key;
  else if (argument.kind == Kind::OptionalU64 && v->is_number_integer()) detail = support::json::invalid_value(*v, "u64");
  else detail = support::json::invalid_type(*v, expected_text(argument.kind));
  fuzz::check(!answer.ok && answer.payload == prefix + detail, "an ill-typed argument is refused with its reason");
  return 0;
}
