// The daemon link's real time limits: a probe of 1 s, a sessions list of 3 s, a quit of 5 s.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "menubar/sessions.hpp"
#include "menubar/testing/fixture.hpp"
#include "menubar/watch.hpp"

namespace vemlo::menubar {
namespace {

using testing::Harness;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The daemon would answer after 1500 ms, but the probe's limit is 1000 ms, so the tick gives up
// first.
TEST(Limits, AProbeAnsweredAfterOneAndAHalfSecondsIsDown) {
  Harness h;
  h.daemon().on("/", {.body = "1.0.0", .delay = 1500ms});
  auto began = Clock::now();
  daemon::tick(h.app(), *h.probe, *h.polling);
  auto took = Clock::now() - began;
  EXPECT_EQ(h.events("daemon://health").back(), R"({"state":"down","reason":"not running"})");
  // The lower bound shows that the tick waited for its limit and did not fail at once; 50 ms are
  // allowed for timer slack.
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 3s);

  // 700 ms is under the limit, so the same harness goes from down to up on the next tick.
  h.daemon().on("/", {.body = "1.0.0", .delay = 700ms});
  daemon::tick(h.app(), *h.probe, *h.polling);
  EXPECT_EQ(h.events("daemon://health").back(), R"({"state":"up","version":"1.0.0"})");
}

TEST(Limits, ASessionsListSlowerThanThreeSecondsIsUnknown) {
  Harness h;
  // Starts from a known list, so "unknown" can only come from the refresh.
  sessions::set(h.app(), sessions::Ready{});
  h.daemon().on("/v1/kestrun/session/list", {.body = R"({"data":[]})", .delay = 3500ms});
  auto began = Clock::now();
  sessions::refresh(h.app());
  auto took = Clock::now() - began;
  EXPECT_EQ(h.events("sessions://state").back(), R"({"state":"unknown"})");
  // The limit is 3000 ms and the answer would come at 3500 ms.
  EXPECT_GE(took, 2950ms);
  EXPECT_LT(took, 5s);
}

TEST(Limits, AQuitWhileTheDaemonHangsEndsFiveSecondsAfterItsRequest) {
  Harness h;
  // The request never completes, so only the 5000 ms quit limit can end it; the exit code must
  // still be 0.
  h.daemon().on("/shutdown", {.never_finish = true});
  auto began = Clock::now();
  daemon::quit(h.app());
  h.settle();
  auto took = Clock::now() - began;
  EXPECT_EQ(h.shell().exit_code(), 0);
  EXPECT_GE(took, 4950ms);
  EXPECT_LT(took, 7s);
}

}  // namespace
}  // namespace vemlo::menubar

namespace vemlo::menubar {
namespace {

TEST(Loop, TicksHalfASecondApartWhileTheModelServerStartsThenFiveSeconds) {
  Harness h;
  // The loop's pauses must pass in real time, since the gaps between probes are what is measured.
  h.app().state<Link>()->clock = &support::real_clock();
  std::mutex mu;
  std::vector<Clock::time_point> probes;
  h.daemon().handle("/", [&](const support::loopback::Recorded&) {
    std::lock_guard lock(mu);
    probes.push_back(Clock::now());
    return support::loopback::Answer{.body = "1.0.0"};
  });
  // While the ping answers 503 the model server counts as starting, which keeps the pause at 500
  // ms.
  h.daemon().on("/v1/kestrun/server/ping", {.status = 503});
  h.daemon().on("/v1/kestrun/server/start", {.status = 200});
  h.daemon().on("/config", {.body = "{}"});
  h.shell().set_threaded_tasks(true);
  std::atomic<bool> going{true}, ended{false};
  std::thread loop([&] {
    daemon::watch_while(h.app(), [&] { return going.load(); });
    // Lets the main thread go on serving posts until the loop is out; joining straight away could
    // leave the loop waiting for a post nobody runs.
    ended = true;
  });

  // The main thread keeps serving the loop's posts (the About item is rebuilt there).
  auto serve_for = [&](std::chrono::milliseconds d) { h.shell().drain_until([] { return false; }, d); };
  auto started = h.shell().page_call("panel", "command", "inference_set", {{"on", true}});
  h.shell().drain_until([&] { return started.wait_for(0s) == std::future_status::ready; });
  serve_for(2600ms);  // starting: about five ticks
  h.daemon().on("/v1/kestrun/server/ping", {.status = 200});
  serve_for(6500ms);  // on: one more tick at most every 5 s
  going = false;
  h.shell().drain_until([&] { return ended.load(); }, 10s);
  loop.join();
  h.shell().join_tasks();

  std::lock_guard lock(mu);
  ASSERT_GE(probes.size(), 5u);
  std::vector<long> gaps;
  for (size_t i = 1; i < probes.size(); ++i) {
    gaps.push_back(long(std::chrono::duration_cast<std::chrono::milliseconds>(probes[i] - probes[i - 1]).count()));
  }
  int short_gaps = 0, long_gaps = 0;
  for (long gap : gaps) {
    // A gap is the pause plus the time of the tick itself, so 500 ms may show as 450 to 999. Gaps
    // between the two ranges count as neither.
    short_gaps += gap >= 450 && gap < 1000;
    long_gaps += gap >= 4900;
  }
  EXPECT_GE(short_gaps, 3) << ::testing::PrintToString(gaps);
  EXPECT_GE(long_gaps, 1) << ::testing::PrintToString(gaps);
  // No gap may be shorter than the short pause, which would mean a tick ran without waiting.
  EXPECT_TRUE(std::all_of(gaps.begin(), gaps.end(), [](long g) { return g >= 450; }));
}

}  // namespace
}  // namespace vemlo::menubar
