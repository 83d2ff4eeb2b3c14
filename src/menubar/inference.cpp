#include "menubar/inference.hpp"

namespace vemlo::menubar::inference {

const char* power_text(Power power) {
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
  Ordered llama = nullptr;
  if (state.llama) {
    const LlamaSettings& s = *state.llama;
    llama = Ordered{{"contextLength", opt(s.context_length)}, {"gpuLayers", opt(s.gpu_layers)},
                    {"offloadKqv", opt(s.offload_kqv)},       {"batchSize", opt(s.batch_size)},
                    {"mtp", opt(s.mtp)},                      {"nCpuMoe", opt(s.n_cpu_moe)},
                    {"flashAttn", opt(s.flash_attn)},         {"loadMode", opt(s.load_mode)}};
  }
  return support::json::write(
      Ordered{{"power", power_text(state.power)}, {"model", opt(state.model)}, {"llama", llama}});
}

State current(const platform::App& app) { return app.state<Inference>()->current(); }

void set(const platform::App& app, const State& state) {
  app.state<Inference>()->set(app, state, "inference://state", to_json);
}

}  // namespace vemlo::menubar::inference
