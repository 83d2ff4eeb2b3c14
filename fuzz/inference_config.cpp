// The inference poll against a daemon whose "/config" answers the input: the ping's status sets
// the power, the configuration the model and the server settings. Runs the real poll over HTTP
// on 127.0.0.1, as the watch loop does.
//
// Input: one byte choosing the ping's and "/config"'s statuses; the rest is the "/config" body.
#include <memory>

#include "check.hpp"
#include "menubar/inference.hpp"
#include "menubar/testing/fixture.hpp"

using vemlo::menubar::testing::Harness;
using namespace vemlo::menubar::inference;

namespace {

// The fixture records every request it serves: a fresh one now and then keeps that bounded.
constexpr int kRunsPerHarness = 5000;

Harness& harness() {
  static std::unique_ptr<Harness> h;
  static int runs = 0;
  if (!h || ++runs % kRunsPerHarness == 0) {
    h.reset();
    h = std::make_unique<Harness>();
  }
  return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 1) return 0;
  static const int kStatuses[] = {200, 503, 404, 500};
  const int ping = kStatuses[data[0] & 3];
  const int config_status = kStatuses[(data[0] >> 2) & 3];
  const std::string body(fuzz::bytes(data + 1, size - 1));

  auto& h = harness();
  h.daemon().on("/v1/kestrun/server/ping", {.status = ping});
  h.daemon().on("/config", {.status = config_status, .body = body});
  set(h.app(), State{});  // each run starts from a fresh record
  poll(h.app(), *h.polling);
  const State got = current(h.app());

  fuzz::check(got.power == (ping == 200 ? Power::On : Power::Off), "the ping alone sets the power");
  fuzz::check_page_json(to_json(got));

  std::optional<support::json::Json> document;
  if (config_status == 200) document = support::json::parse(support::text::lossy_utf8(body));
  if (!document) {
    fuzz::check(!got.model && !got.llama, "an unreadable configuration changes nothing");
    return 0;
  }
  fuzz::check(got.llama == llama(*document), "the settings are the configuration's");
  if (got.model) {
    fuzz::check(!got.model->empty() && (*document)["model"]["current"] == *got.model,
                "the model is the configuration's current one");
  }
  if (got.llama) {
    const LlamaSettings& s = *got.llama;
    support::json::Json section = support::json::Json::object();
    if (s.context_length) section["context_length"] = *s.context_length;
    if (s.gpu_layers) section["gpu_layers"] = *s.gpu_layers;
    if (s.offload_kqv) section["offload_kqv"] = *s.offload_kqv;
    if (s.batch_size) section["batch_size"] = *s.batch_size;
    if (s.mtp) section["mtp"] = *s.mtp;
    if (s.n_cpu_moe) section["n_cpu_moe"] = *s.n_cpu_moe;
    if (s.flash_attn) section["flash_attn"] = *s.flash_attn;
    if (s.load_mode) section["load_mode"] = *s.load_mode;
    fuzz::check(llama(support::json::Json{{"llama", section}}) == got.llama, "settings written back read the same");
  }
  return 0;
}
