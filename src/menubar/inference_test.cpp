// The inference mirror: the settings reader, the poll's power rules, the user's wish and the
// start and stop requests.
#include "menubar/inference.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "menubar/testing/fixture.hpp"
#include "menubar/tray.hpp"

namespace vemlo::menubar::inference {
namespace {

using support::loopback::Answer;
using testing::Harness;
using namespace std::chrono_literals;

std::string llama_json(const std::string& config) {
  auto document = support::json::parse(config);
  State state;
  state.llama = llama(*document);
  std::string all = to_json(state);  // {"power":..,"model":..,"llama":<this>}
  auto at = all.find("\"llama\":") + 8;
  return all.substr(at, all.size() - at - 1);
}

TEST(Llama, ReadsTheSettingsWithTheIntegerRules) {
  struct Case {
    const char* config;
    const char* llama;
  } cases[] = {
      {R"({})", "null"},
      {R"({"llama":null})",
       R"({"contextLength":null,"gpuLayers":null,"offloadKqv":null,"batchSize":null,"mtp":null,"nCpuMoe":null,"flashAttn":null,"loadMode":null})"},
      {R"({"llama":{}})",
       R"({"contextLength":null,"gpuLayers":null,"offloadKqv":null,"batchSize":null,"mtp":null,"nCpuMoe":null,"flashAttn":null,"loadMode":null})"},
      {R"({"llama":{"context_length":8192,"gpu_layers":-1,"offload_kqv":true,"batch_size":512,"mtp":false,"n_cpu_moe":0,"flash_attn":true,"load_mode":""}})",
       R"({"contextLength":8192,"gpuLayers":-1,"offloadKqv":true,"batchSize":512,"mtp":false,"nCpuMoe":0,"flashAttn":true,"loadMode":""})"},
      // The low 32 bits of a larger integer; fractions, exponents, negatives and strings are absent.
      {R"({"llama":{"context_length":4294975488,"gpu_layers":4294967295,"batch_size":8192.0,"n_cpu_moe":-1}})",
       R"({"contextLength":8192,"gpuLayers":-1,"offloadKqv":null,"batchSize":null,"mtp":null,"nCpuMoe":null,"flashAttn":null,"loadMode":null})"},
      {R"({"llama":{"context_length":1e3,"gpu_layers":2.5,"flash_attn":"true","load_mode":7,"mtp":1}})",
       R"({"contextLength":null,"gpuLayers":null,"offloadKqv":null,"batchSize":null,"mtp":null,"nCpuMoe":null,"flashAttn":null,"loadMode":null})"},
      {R"({"llama":{"gpu_layers":9223372036854775808}})",
       R"({"contextLength":null,"gpuLayers":null,"offloadKqv":null,"batchSize":null,"mtp":null,"nCpuMoe":null,"flashAttn":null,"loadMode":null})"},
      {R"([1,2])", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(llama_json(c.config), c.llama) << c.config;
}

// A daemon whose model server answers `ping` and whose configuration is `config`.
void daemon_with(Harness& h, int ping, const std::string& config = R"({"model":{"current":"qwen"}})") {
  h.daemon().on("/v1/kestrun/server/ping", {.status = ping});
  h.daemon().on("/config", {.body = config});
}

size_t count(Harness& h, const std::string& request) {
  auto all = h.requests();
  return size_t(std::count(all.begin(), all.end(), request));
}

TEST(Poll, PowerFollowsThePingAndTheModelAndSettingsTheConfiguration) {
  Harness h;
  daemon_with(h, 200, R"({"model":{"current":"qwen"},"llama":{"mtp":true}})");
  poll(h.app(), *h.polling);
  EXPECT_EQ(to_json(current(h.app())),
            R"({"power":"on","model":"qwen","llama":{"contextLength":null,"gpuLayers":null,"offloadKqv":null,)"
            R"("batchSize":null,"mtp":true,"nCpuMoe":null,"flashAttn":null,"loadMode":null}})");
  EXPECT_EQ(h.requests(), (std::vector<std::string>{"GET /v1/kestrun/server/ping", "GET /config"}));

  // A configuration that is not JSON keeps what was read before; the power still follows the ping.
  daemon_with(h, 503, "not json");
  poll(h.app(), *h.polling);
  EXPECT_EQ(current(h.app()).power, Power::Off);
  EXPECT_EQ(current(h.app()).model, "qwen");
  EXPECT_TRUE(current(h.app()).llama);

  for (const char* config : {R"({"model":{"current":""}})", R"({"model":{}})", R"({"model":"qwen"})",
                             R"({"model":{"current":7}})", R"({"model":{"current":["qwen"]}})", R"({"model":null})",
                             R"([{"model":{"current":"qwen"}}])"}) {
    daemon_with(h, 503, config);
    poll(h.app(), *h.polling);
    EXPECT_EQ(current(h.app()).model, std::nullopt) << config;
    EXPECT_EQ(current(h.app()).llama, std::nullopt) << config;
  }
}

TEST(Poll, TwoEqualPollsAreOneEventAndEveryChangeSetsTheLiveLook) {
  Harness h;
  daemon_with(h, 200);
  poll(h.app(), *h.polling);
  poll(h.app(), *h.polling);
  EXPECT_EQ(h.events("inference://state").size(), 1u);
  EXPECT_EQ(h.shell().status_item().alpha(), 1.0);

  daemon_with(h, 200, R"({"model":{"current":"other"}})");
  tray::set_live(h.app(), false);
  poll(h.app(), *h.polling);
  h.shell().drain();
  EXPECT_EQ(h.events("inference://state").size(), 2u);
  EXPECT_EQ(h.shell().status_item().alpha(), 1.0);  // set again after a change of the model alone

  daemon_with(h, 500);
  poll(h.app(), *h.polling);
  h.shell().drain();
  EXPECT_EQ(h.shell().status_item().alpha(), 0.5);
}

// Two writers: the first one's record is slow to write out, so the second stores, emits and sets
// the look while the first is still between its store and its event. The look must end with the
// record that was stored last, as the pages do.
TEST(Set, TheLiveLookFollowsTheLastStoredRecord) {
  Harness h;
  const State slow{Power::On, std::string(8u << 20, 'm'), std::nullopt};
  const State quick{Power::Off, "q", std::nullopt};
  std::thread first([&] { set(h.app(), slow); });
  while (current(h.app()).power != Power::On) std::this_thread::yield();
  set(h.app(), quick);
  first.join();
  h.shell().drain();
  EXPECT_EQ(current(h.app()), quick);
  EXPECT_EQ(h.events("inference://state").back(), to_json(quick));
  EXPECT_EQ(h.shell().status_item().alpha(), 0.5);
}

TEST(Request, AStartIsStartingAtOnceAndFailuresReadAsTheirStatus) {
  struct Case {
    bool on;
    Answer answer;
    const char* error;  // "" for success
    Power after;
  } cases[] = {
      {true, {.status = 200}, "", Power::Starting},
      {true, {.status = 500}, "/v1/kestrun/server/start answered 500 Internal Server Error", Power::Off},
      {true, {.status = 503}, "/v1/kestrun/server/start answered 503 Service Unavailable", Power::Off},
      {true, {.status = 599}, "/v1/kestrun/server/start answered 599 <unknown status code>", Power::Off},
      {false, {.status = 204}, "", Power::Off},
      {false, {.status = 500}, "/v1/kestrun/server/stop answered 500 Internal Server Error", Power::On},
  };
  for (const auto& c : cases) {
    Harness h;
    daemon_with(h, 200);
    poll(h.app(), *h.polling);  // on
    h.daemon().on(c.on ? "/v1/kestrun/server/start" : "/v1/kestrun/server/stop", c.answer);
    auto outcome = h.call("inference_set", {{"on", c.on}});
    EXPECT_EQ(outcome.ok, std::string(c.error).empty()) << c.error;
    if (!outcome.ok) {
      EXPECT_EQ(outcome.payload, c.error);
    }
    EXPECT_EQ(current(h.app()).power, c.after) << c.error;
    auto sent = h.daemon().requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.body, "");
    EXPECT_FALSE(h.app().state<Inference>()->busy);
  }
}

TEST(Request, ANoAnswerIsTheClientsSentence) {
  Harness h;
  h.app().state<Link>()->base = "http://127.0.0.1:9";
  auto outcome = h.call("inference_set", {{"on", true}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.payload, "error sending request for url (http://127.0.0.1:9/v1/kestrun/server/start)");
  EXPECT_EQ(current(h.app()).power, Power::Off);
}

// One request that throws gives its flag back: the next one is not refused as in flight.
TEST(Request, AThrowLeavesNothingInFlight) {
  Harness h;
  testing::ThrowingClock clock;
  h.app().state<Link>()->clock = &clock;
  daemon_with(h, 503);
  h.daemon().on("/v1/kestrun/server/start", {.status = 200});
  clock.throwing = true;
  EXPECT_THROW((void)request(h.app(), *h.polling, true), std::runtime_error);
  clock.throwing = false;
  EXPECT_FALSE(h.app().state<Inference>()->busy.load());
  auto answer = h.call("inference_set", {{"on", true}});
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(count(h, "POST /v1/kestrun/server/start"), 1u);
}

TEST(Request, OnlyOneStartOrStopAtATime) {
  Link link = Link::defaults();
  Harness h(link);
  daemon_with(h, 503);
  h.daemon().on("/v1/kestrun/server/start", {.delay = 800ms});
  h.shell().set_threaded_tasks(true);
  auto first = h.shell().page_call("panel", "command", "inference_set", {{"on", true}});
  ASSERT_TRUE(h.daemon().wait_for_requests(1, 5s));  // the start is in flight
  auto second = h.shell().page_call("panel", "command", "inference_set", {{"on", false}});
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(second.get().ok);
  EXPECT_EQ(second.get().payload, "a start or stop is already in flight");
  // The refused call still recorded the wish: stop.
  EXPECT_FALSE(h.app().state<Inference>()->pending->on);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(first.get().ok);
  h.shell().join_tasks();
  EXPECT_EQ(h.daemon().request_count(), 1u);
}

TEST(Wish, AStartNotAnsweredIsStartingFor15SecondsAndAskedAgainUntil45) {
  Harness h;
  daemon_with(h, 503);
  h.daemon().on("/v1/kestrun/server/start", {.status = 200});
  ASSERT_TRUE(h.call("inference_set", {{"on", true}}).ok);  // accepted, the server never comes up
  EXPECT_EQ(count(h, "POST /v1/kestrun/server/start"), 1u);

  poll(h.app(), *h.polling);
  EXPECT_EQ(current(h.app()).power, Power::Starting);  // the wish waits while starting
  EXPECT_EQ(count(h, "POST /v1/kestrun/server/start"), 1u);

  h.clock().advance(15s);
  poll(h.app(), *h.polling);  // off: the wish is 15 s old, so the loop asks again
  EXPECT_EQ(count(h, "POST /v1/kestrun/server/start"), 2u);
  EXPECT_EQ(current(h.app()).power, Power::Starting);

  h.clock().advance(15s);
  poll(h.app(), *h.polling);
  EXPECT_EQ(count(h, "POST /v1/kestrun/server/start"), 3u);

  h.clock().advance(15s);  // exactly 45 s: not more, so asked once more
  poll(h.app(), *h.polling);
  EXPECT_EQ(count(h, "POST /v1/kestrun/server/start"), 4u);

  h.clock().advance(15s);  // 60 s: dropped
  poll(h.app(), *h.polling);
  EXPECT_EQ(count(h, "POST /v1/kestrun/server/start"), 4u);
  EXPECT_FALSE(h.app().state<Inference>()->pending);
  EXPECT_EQ(current(h.app()).power, Power::Off);
}

TEST(Wish, IsDroppedWhenReachedOrWhenTheDaemonGoesDown) {
  Harness h;
  daemon_with(h, 200);
  poll(h.app(), *h.polling);
  h.daemon().on("/v1/kestrun/server/stop", {.status = 500});
  EXPECT_FALSE(h.call("inference_set", {{"on", false}}).ok);
  poll(h.app(), *h.polling);  // still on: the loop asks for the stop again
  EXPECT_EQ(count(h, "POST /v1/kestrun/server/stop"), 2u);
  daemon_with(h, 503);
  poll(h.app(), *h.polling);  // off: reached
  EXPECT_FALSE(h.app().state<Inference>()->pending);

  h.daemon().on("/v1/kestrun/server/start", {.status = 500});
  EXPECT_FALSE(h.call("inference_set", {{"on", true}}).ok);
  unknown(h.app());
  EXPECT_FALSE(h.app().state<Inference>()->pending);
  EXPECT_EQ(current(h.app()).power, Power::Unknown);
  EXPECT_EQ(current(h.app()).model, "qwen");  // the model and settings stay
}

TEST(Request, APerRequestLimitDoesNotStickToTheLoopsClient) {
  Link link = Link::defaults();
  link.start_limit = 300ms;
  Harness h(link);
  daemon_with(h, 503);
  h.daemon().on("/v1/kestrun/server/start", {.delay = 1000ms});
  auto started = request(h.app(), *h.polling, true);
  EXPECT_FALSE(started);
  // The same client then waits its own 5 s for a slow configuration, not the start's 300 ms.
  h.daemon().on("/config", {.body = R"({"model":{"current":"slow"}})", .delay = 600ms});
  poll(h.app(), *h.polling);
  EXPECT_EQ(current(h.app()).model, "slow");
}

}  // namespace
}  // namespace vemlo::menubar::inference
