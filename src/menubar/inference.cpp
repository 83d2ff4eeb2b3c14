/*
 * Keeps a record of the inference server's power, model and settings in step with the daemon.
 * `inference_set` notes the user's wish and sends it through `request`; `poll` reads the daemon,
 * stores what it found and calls `request` again while the wish is unmet. The start time and the
 * wish each have their own lock, and `busy` admits one request at a time.
 */
#include "menubar/inference.hpp"

#include "menubar/link.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::inference {

namespace {

using Json = support::json::Json;
using namespace std::chrono_literals;

constexpr auto kStartWindow = 15s;  // a start not answered yet counts as starting
constexpr auto kWishLife = 45s;     // how long the loop repeats the user's wish

std::shared_ptr<Inference> holder(const platform::App& app) { return app.state<Inference>(); }

support::Instant now(const platform::App& app) { return link(app).clock->now(); }

void changed_on_main(const platform::App& app, Power power) {
  auto inference = holder(app);
  // Without a hook nothing is posted; otherwise the step holds its own copies of the app and the
  // pointer until the main thread runs it.
  if (!inference->on_change) return;
  (void)app.post([app, inference, power] { inference->on_change(app, power); });
}

// A missing key and a value that `read` turns down both give nothing, so the pages see null for
// either.
template <class T>
std::optional<T> member(const Json& object, const char* key, std::optional<T> (*read)(const Json&)) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return read(*it);
}

// Keeps the low 32 bits of a larger number instead of turning it down: 4294967297 becomes 1.
std::optional<std::uint32_t> low_u32(const Json& v) {
  auto n = support::json::as_u64(v);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Goes through the unsigned type to keep the low 32 bits: -1 stays -1, and 4294967295 becomes -1
// too.
std::optional<std::int32_t> low_i32(const Json& v) {
  auto n = support::json::as_i64(v);
  if (!n) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*n));
}

std::optional<bool> flag(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::optional<std::string> text(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

}  // namespace

const char* power_text(Power power) {
  // With no default label, compilers can warn when a new `Power` value is left out here.
  switch (power) {
    case Power::Off: return "off";
    case Power::Starting: return "starting";
    case Power::On: return "on";
    case Power::Unknown: break;
  }
  return "unknown";
}

std::string to_json(const State& state) {
  using support::json::Ordered;
  auto opt = [](const auto& value) { return value ? Ordered(*value) : Ordered(nullptr); };
  // Stays null when the record has no settings at all, unlike settings whose single fields are
  // null.
  Ordered settings = nullptr;
  if (state.llama) {
    const LlamaSettings& s = *state.llama;
    settings = Ordered{{"contextLength", opt(s.context_length)}, {"gpuLayers", opt(s.gpu_layers)},
                       {"offloadKqv", opt(s.offload_kqv)},       {"batchSize", opt(s.batch_size)},
                       {"mtp", opt(s.mtp)},                      {"nCpuMoe", opt(s.n_cpu_moe)},
                       {"flashAttn", opt(s.flash_attn)},         {"loadMode", opt(s.load_mode)}};
  }
  return support::json::write(
      Ordered{{"power", power_text(state.power)}, {"model", opt(state.model)}, {"llama", settings}});
}

std::optional<LlamaSettings> llama(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  auto section = document.find("llama");
  if (section == document.end()) return std::nullopt;
  LlamaSettings settings;
  // A section of the wrong type still counts as present: {"llama": 5} gives default settings,
  // while a document without the key gives none.
  if (!section->is_object()) return settings;
  const Json& s = *section;
  settings.context_length = member<std::uint32_t>(s, "context_length", low_u32);
  settings.gpu_layers = member<std::int32_t>(s, "gpu_layers", low_i32);
  settings.offload_kqv = member<bool>(s, "offload_kqv", flag);
  settings.batch_size = member<std::uint32_t>(s, "batch_size", low_u32);
  settings.mtp = member<bool>(s, "mtp", flag);
  settings.n_cpu_moe = member<std::uint32_t>(s, "n_cpu_moe", low_u32);
  settings.flash_attn = member<bool>(s, "flash_attn", flag);
  settings.load_mode = member<std::string>(s, "load_mode", text);
  return settings;
}

State current(const platform::App& app) { return holder(app)->current(); }

void set(const platform::App& app, const State& state) {
  // The hook is posted with the event, so with several writers it follows the last record.
  holder(app)->set(app, state, "inference://state", to_json, [] {},
                   [&](const State& stored) { changed_on_main(app, stored.power); });
}

bool is_settling(const platform::App& app) { return current(app).power == Power::Starting; }

// Ends a start as well as storing the power: with the start time gone, a later poll can't report
// "starting" because of it.
void settle(const platform::App& app, Power power) {
  auto inference = holder(app);
  {
    std::lock_guard lock(inference->started_mu);
    inference->started.reset();
  }
  State next = current(app);
  next.power = power;
  set(app, next);
}

// Drops the wish too, so that `poll` stops repeating a start or stop.
void unknown(const platform::App& app) {
  auto inference = holder(app);
  {
    std::lock_guard lock(inference->pending_mu);
    inference->pending.reset();
  }
  settle(app, Power::Unknown);
}

void poll(const platform::App& app, support::http::Client& client) {
  auto inference = holder(app);
  // The status alone says whether the server runs: the body is not read.
  auto ping = client.get(daemon::url(app, "/v1/kestrun/server/ping"));
  bool running = ping && ping->success();

  std::optional<support::Instant> started;
  {
    std::lock_guard lock(inference->started_mu);
    started = inference->started;
  }
  // Within 15 s of a start, a failed ping means starting: after 10 s it still does, at exactly 15
  // s it means off.
  Power power = Power::Off;
  if (running) power = Power::On;
  else if (started && now(app) - *started < kStartWindow) power = Power::Starting;
  if (power != Power::Starting) {
    std::lock_guard lock(inference->started_mu);
    inference->started.reset();
  }

  // Begins with the stored record, so the old model and settings survive when /config fails or
  // can't be parsed.
  State next = current(app);
  next.power = power;
  auto config = client.get(daemon::url(app, "/config"));
  if (config && config->success() && config->body) {
    if (auto document = support::json::parse(support::text::lossy_utf8(*config->body))) {
      // Once a document has been parsed, it replaces the old model even if it names none or an
      // empty one.
      next.model.reset();
      if (document->is_object()) {
        auto model = document->find("model");
        if (model != document->end() && model->is_object()) {
          auto current_model = model->find("current");
          if (current_model != model->end() && current_model->is_string() &&
              !current_model->get<std::string>().empty()) {
            next.model = current_model->get<std::string>();
          }
        }
      }
      next.llama = llama(*document);
    }
  }
  set(app, next);

  std::optional<PendingPower> wish;
  {
    std::lock_guard lock(inference->pending_mu);
    wish = inference->pending;
  }
  // A start still under way is left to finish before the wish is judged or repeated.
  if (!wish || power == Power::Starting) return;
  // The power is on or off here, so a wish for off is reached when both sides are false.
  bool reached = (power == Power::On) == wish->on;
  if (reached) {
    std::lock_guard lock(inference->pending_mu);
    inference->pending.reset();
    return;
  }
  if (now(app) - wish->at > kWishLife) {
    std::lock_guard lock(inference->pending_mu);
    inference->pending.reset();
    return;
  }
  (void)request(app, client, wish->on);
}

support::Status request(const platform::App& app, support::http::Client& client, bool on) {
  auto inference = holder(app);
  // Held until this function returns, so a repeat from `poll` and a user's command can't overlap;
  // the later one gets the error.
  InFlight busy(inference->busy);
  if (!busy.held()) return support::error("a start or stop is already in flight");
  std::string path = on ? "/v1/kestrun/server/start" : "/v1/kestrun/server/stop";
  if (on) {
    {
      std::lock_guard lock(inference->started_mu);
      // Noted before the request goes out, so a poll that runs while the answer is pending sees a
      // start under way.
      inference->started = now(app);
    }
    State next = current(app);
    next.power = Power::Starting;
    set(app, next);
  }
  auto limit = on ? link(app).start_limit : link(app).stop_limit;
  // Only the status counts: the body is never read, so one that breaks off changes nothing.
  auto answer = client.post_json(daemon::url(app, path), std::nullopt, limit);
  support::Status outcome;
  if (!answer) outcome = support::error(answer.error());
  else if (!answer->success()) outcome = support::error(path + " answered " + support::http::status_text(answer->status));

  // A failed start and a successful stop both mean off. A successful start stays "starting" until
  // a ping succeeds, and a failed stop leaves the record alone, as the server may still be
  // running.
  if ((on && !outcome) || (!on && outcome)) settle(app, Power::Off);
  return outcome;
}

support::Status inference_set(const platform::App& app, bool on) {
  auto inference = holder(app);
  {
    std::lock_guard lock(inference->pending_mu);
    // Noted before sending, so that a request that fails or is refused as busy can be repeated by
    // `poll`.
    inference->pending = PendingPower{on, now(app)};
  }
  // The client gets no timeout of its own because `request` passes the start or stop limit with
  // its call.
  auto client = support::http::Client::build({.timeout = std::nullopt});
  if (!client) return support::error(client.error());
  return request(app, *client, on);
}

}  // namespace vemlo::menubar::inference
