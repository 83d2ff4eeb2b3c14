// The mirror of the daemon's inference (llama) server: its power, the current model and the
// server settings; and the control that starts and stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "menubar/holder.hpp"
#include "platform/app.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace vemlo::menubar::inference {

enum class Power : std::uint8_t { Unknown = 0, Off = 1, Starting = 2, On = 3 };
const char* power_text(Power power);

struct LlamaSettings {
  std::optional<std::uint32_t> context_length;
  std::optional<std::int32_t> gpu_layers;
  std::optional<bool> offload_kqv;
  std::optional<std::uint32_t> batch_size;
  std::optional<bool> mtp;
  std::optional<std::uint32_t> n_cpu_moe;
  std::optional<bool> flash_attn;
  std::optional<std::string> load_mode;
  bool operator==(const LlamaSettings&) const = default;
};

struct State {
  Power power = Power::Unknown;
  std::optional<std::string> model;
  std::optional<LlamaSettings> llama;
  bool operator==(const State&) const = default;
};

std::string to_json(const State& state);

struct PendingPower {
  bool on;
  support::Instant at;
};

// Told on the main thread after every change of the record (a change of the model alone too),
// with its power; the menu-bar set-up points it at the status item's live look.
using OnChange = std::function<void(const platform::App& app, Power power)>;

class Inference : public Holder<State> {
 public:
  explicit Inference(OnChange on_change = {}) : Holder<State>(State{}), on_change(std::move(on_change)) {}
  const OnChange on_change;
  std::mutex started_mu;
  std::optional<support::Instant> started;  // guarded by started_mu
  std::mutex pending_mu;
  std::optional<PendingPower> pending;      // guarded by pending_mu
  std::atomic<bool> busy{false};            // a start or stop request is in flight
};

State current(const platform::App& app);
// Stores and announces a changed record; the holder's `on_change` follows on the main thread.
void set(const platform::App& app, const State& state);

// The inference step of a tick with the daemon up.
void poll(const platform::App& app, support::http::Client& client);
// The daemon is down: power unknown, the user's wish forgotten.
void unknown(const platform::App& app);
// Whether the power is "starting" (the watch loop then ticks faster).
bool is_settling(const platform::App& app);
// Clears the start time and sets the power, keeping the model and settings.
void settle(const platform::App& app, Power power);
// One start (on) or stop request.
support::Status request(const platform::App& app, support::http::Client& client, bool on);
// The body of `inference_set`: records the wish, then asks the daemon.
support::Status inference_set(const platform::App& app, bool on);
// The "llama" section of the daemon's "/config".
std::optional<LlamaSettings> llama(const support::json::Json& document);

}  // namespace vemlo::menubar::inference
