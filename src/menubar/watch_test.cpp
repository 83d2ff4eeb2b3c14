// The watch loop's ticks against a recording daemon, and the quit flow.
#include "menubar/watch.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "menubar/account.hpp"
#include "menubar/atproto.hpp"
#include "menubar/inference.hpp"
#include "menubar/remote.hpp"
#include "menubar/sessions.hpp"
#include "menubar/testing/fixture.hpp"

namespace vemlo::menubar::daemon {
namespace {

using support::loopback::Answer;
using testing::Harness;
using namespace std::chrono_literals;

// The requests of one tick while the daemon is up, in the order `tick` runs its steps: the probe,
// then two from the inference poll, then one each for account, atproto and sharing. The sessions
// list is missing because a spawned refresh asks for it, not the tick.
const std::vector<std::string> kTick = {"GET /",
                                        "GET /v1/kestrun/server/ping",
                                        "GET /config",
                                        "GET /v1/kestrun/account/status",
                                        "GET /v1/kestrun/atproto/status",
                                        "GET /remote-status"};

// A healthy daemon with nothing going on.
void healthy(Harness& h, const std::string& version = "0.9.1") {
  h.daemon().on("/", {.body = version});
  // The 503 still lets the inference poll go on to `/config`, which is why `kTick` holds both
  // requests.
  h.daemon().on("/v1/kestrun/server/ping", {.status = 503});
  h.daemon().on("/config", {.body = R"({"model":{"current":"m1"}})"});
  h.daemon().on("/v1/kestrun/account/status", {.status = 404});
  h.daemon().on("/v1/kestrun/atproto/status", {.status = 404});
  h.daemon().on("/remote-status", {.body = R"({"running":false})"});
  // Asked only by the sessions refresh that `set` spawns when the health changes to a new `Up`, so
  // it shows up after `settle`, not after `tick`.
  h.daemon().on("/v1/kestrun/session/list", {.body = R"({"data":[]})"});
}

// The harness keeps both clients between calls, as the loop does, so connections carry over from
// tick to tick. The name must be qualified: this helper hides the outer `tick`.
std::chrono::milliseconds tick(Harness& h) { return daemon::tick(h.app(), *h.probe, *h.polling); }

// Relies on the About entry being the first item of the first menu.
std::optional<std::string> about_version(Harness& h) {
  auto menu = h.app().app_menu();
  return menu->front().items.front().about->version;
}

TEST(Tick, UpPollsInAFixedOrderAndRefreshesTheSessionsAfterTheEvent) {
  Harness h;
  // The blanks around the version test the trim in `ping`: the event and the About item must both
  // show "1.2.3".
  healthy(h, " 1.2.3\n");
  EXPECT_EQ(tick(h), 5000ms);
  // Read before `settle`, so the queued sessions refresh has sent nothing yet and the list is
  // exactly one tick's.
  EXPECT_EQ(h.requests(), kTick);
  EXPECT_EQ(h.events("daemon://health"), (std::vector<std::string>{R"({"state":"up","version":"1.2.3"})"}));
  EXPECT_EQ(about_version(h), "1.2.3");

  // The refresh was spawned after the event; nothing waited for it.
  EXPECT_EQ(h.shell().pending_tasks(), 1u);
  h.settle();
  EXPECT_EQ(h.requests().back(), "GET /v1/kestrun/session/list");
  EXPECT_EQ(h.events("sessions://state"), (std::vector<std::string>{R"({"state":"ready","sessions":[]})"}));
}

TEST(Tick, TheSameVersionTwiceIsOneEventOneAboutAndOneRefresh) {
  Harness h;
  healthy(h);
  tick(h);
  h.settle();
  // The stored `Up` equals the new one, so the holder reports no change, and `set` sends no event
  // and spawns no refresh.
  tick(h);
  h.settle();
  EXPECT_EQ(h.events("daemon://health").size(), 1u);
  auto requests = h.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /v1/kestrun/session/list"), 1);

  // A new version while up: a new event, the About item and the list again.
  h.daemon().on("/", {.body = "0.9.2"});
  tick(h);
  h.settle();
  EXPECT_EQ(h.events("daemon://health").back(), R"({"state":"up","version":"0.9.2"})");
  EXPECT_EQ(about_version(h), "0.9.2");
  requests = h.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /v1/kestrun/session/list"), 2);
}

TEST(Tick, WhatTheProbeMakesOfTheRootAnswer) {
  const std::string down = R"({"state":"down","reason":"not running"})";
  // Exactly `kVersionCap` bytes, the longest body still taken as a version; the case with one more
  // byte must turn the tick down.
  const std::string longest(4096, '7');
  Answer trickled;  // no length announced: the cap is found while the body arrives
  // Five chunks of 1000 bytes make 5000: the first four stay under the cap of 4096 and the fifth
  // crosses it.
  for (int i = 0; i < 5; ++i) trickled.chunks.push_back({std::chrono::milliseconds(0), std::string(1000, '7')});
  struct Case {
    const char* what;
    Answer answer;
    std::string health;
  } cases[] = {
      {"empty", {.body = ""}, R"({"state":"up","version":""})"},
      {"blanks around", {.body = "\t0.1\xe2\x80\x83\r\n"}, R"({"state":"up","version":"0.1"})"},
      {"not utf-8", {.body = "v\xff"}, "{\"state\":\"up\",\"version\":\"v\xEF\xBF\xBD\"}"},
      {"404", {.status = 404, .body = "0.1"}, down},
      {"500", {.status = 500, .body = "0.1"}, down},
      {"dropped", {.close = true}, down},
      // A version is a short line: a runaway answer is no version, and the tick is down.
      {"4 KiB", {.body = longest}, R"({"state":"up","version":")" + longest + R"("})"},
      {"one byte more", {.body = longest + "7"}, down},
      {"5000 bytes trickled", trickled, down},
      {"15 MB", {.body = std::string(15u << 20, '7')}, down},
  };
  // A new harness for each case starts from `Starting`, so either outcome is a change and gives
  // exactly one event.
  for (const auto& c : cases) {
    Harness h;
    healthy(h);
    h.daemon().on("/", c.answer);
    tick(h);
    EXPECT_EQ(h.events("daemon://health"), (std::vector<std::string>{c.health})) << c.what;
  }
}

TEST(Tick, DownMarksTheMirrorsUnknownAndAsksNothingElse) {
  Harness h;
  healthy(h);
  h.daemon().on("/remote-status", {.body = R"({"running":true,"ticket":"t-1"})"});
  h.daemon().on("/v1/kestrun/account/status", {.body = R"({"data":{"id":"did:key:1","nickname":"n"}})"});
  // This first tick gives the mirrors known values, so that the change to unknown in the second
  // one is visible.
  tick(h);
  h.settle();
  EXPECT_EQ(h.events("remote://state").back(), R"({"state":"sharing","ticket":"t-1"})");

  // The daemon does answer here, but `ping` takes nothing except a 2xx, so a 502 counts as down
  // just like a dropped connection.
  h.daemon().on("/", {.status = 502});
  // Counted after `settle`, so the sessions request of the first refresh is not mistaken for one
  // made by the down tick.
  size_t before = h.requests().size();
  tick(h);
  auto after = h.requests();
  EXPECT_EQ(std::vector<std::string>(after.begin() + long(before), after.end()), std::vector<std::string>{"GET /"});
  EXPECT_EQ(h.events("daemon://health").back(), R"({"state":"down","reason":"not running"})");
  // Only the power turns unknown; the model name read earlier from `/config` is kept.
  EXPECT_EQ(h.events("inference://state").back(), R"({"power":"unknown","model":"m1","llama":null})");
  EXPECT_EQ(h.events("account://state").back(), R"({"state":"unknown"})");
  EXPECT_EQ(h.events("sessions://state").back(), R"({"state":"unknown"})");
  EXPECT_EQ(h.events("remote://state").back(), R"({"state":"unknown"})");
}

TEST(Tick, TheAtprotoIdentityTurnsUnknownOnlyOnTheThirdFailureInARow) {
  Harness h;
  healthy(h);
  h.daemon().on("/v1/kestrun/atproto/status", {.body = R"({"data":{"handle":"a.b","did":"did:web:a.b"}})"});
  h.app().state<Link>();  // profile reads stay queued: this test is about the count
  tick(h);
  auto atp = h.app().state<atproto::Atproto>();
  ASSERT_TRUE(std::holds_alternative<atproto::Session>(atproto::current(h.app())));

  h.daemon().on("/", {.status = 500});
  // Each down tick calls `atproto::missed` once: the count goes to 1, then 2, and the session is
  // still shown. The third call below reaches the limit.
  tick(h);
  tick(h);
  EXPECT_TRUE(std::holds_alternative<atproto::Session>(atproto::current(h.app())));
  EXPECT_EQ(atp->failures.load(), 2u);
  tick(h);
  EXPECT_TRUE(std::holds_alternative<atproto::Unknown>(atproto::current(h.app())));

  // While a sign-in waits, neither the count nor the identity moves, however long the daemon is away.
  atproto::set(h.app(), atproto::Pending{"a.b"});
  // With this set, `missed` leaves everything alone: five more down ticks keep the count at 3 and
  // the pending handle in place.
  atp->signing_in = true;
  for (int i = 0; i < 5; ++i) tick(h);
  EXPECT_EQ(atp->failures.load(), 3u);
  EXPECT_EQ(atproto::to_json(atproto::current(h.app())), R"({"state":"pending","handle":"a.b"})");
}

// A tick with the daemon down and a status read without a usable answer are one count: three in a
// row of either kind, mixed, make the identity unknown; a usable read between them starts again.
TEST(Tick, DownTicksAndFailedStatusReadsCountTogether) {
  Harness h;
  healthy(h);
  const char* session = R"({"data":{"handle":"a.b","did":"did:web:a.b"}})";
  h.daemon().on("/v1/kestrun/atproto/status", {.body = session});
  h.app().state<Link>();  // profile reads stay queued: this test is about the count
  tick(h);
  auto atp = h.app().state<atproto::Atproto>();
  auto shown = [&] { return std::holds_alternative<atproto::Session>(atproto::current(h.app())); };
  ASSERT_TRUE(shown());

  // The daemon is up in this tick and only the status read fails, which makes the count 1; the
  // down tick after it makes it 2.
  h.daemon().on("/v1/kestrun/atproto/status", {.status = 500});
  tick(h);
  h.daemon().on("/", {.status = 500});
  tick(h);
  EXPECT_EQ(atp->failures.load(), 2u);
  h.daemon().on("/", {.body = "0.9.1"});
  h.daemon().on("/v1/kestrun/atproto/status", {.body = session});
  tick(h);  // a usable read
  EXPECT_EQ(atp->failures.load(), 0u);
  EXPECT_TRUE(shown());

  // The count starts again from 0: a down tick makes 1, a status read cut off by a closed
  // connection 2, and the last down tick 3.
  h.daemon().on("/", {.status = 500});
  tick(h);
  h.daemon().on("/", {.body = "0.9.1"});
  h.daemon().on("/v1/kestrun/atproto/status", {.close = true});
  tick(h);
  EXPECT_TRUE(shown());
  h.daemon().on("/", {.status = 500});
  tick(h);
  EXPECT_EQ(atp->failures.load(), 3u);
  EXPECT_TRUE(std::holds_alternative<atproto::Unknown>(atproto::current(h.app())));
}

TEST(Tick, SkipsTheLocalAccountAndTheSharingStateWhileAShareIsInFlight) {
  Harness h;
  healthy(h);
  account::set(h.app(), account::Local{"did:key:z", "me"});
  // `tick` itself checks this flag and leaves out the sharing poll. It calls `account::poll`
  // regardless, so the missing account request is that function's own decision.
  h.app().state<remote::Remote>()->busy = true;
  tick(h);
  EXPECT_EQ(h.requests(), (std::vector<std::string>{"GET /", "GET /v1/kestrun/server/ping", "GET /config",
                                                    "GET /v1/kestrun/atproto/status"}));
}

TEST(Tick, PausesHalfASecondWhileTheModelServerStarts) {
  Harness h;
  healthy(h);
  auto inference = h.app().state<inference::Inference>();
  {
    // `started` is guarded by its own mutex, so a test that sets it directly has to take the lock
    // too.
    std::lock_guard lock(inference->started_mu);
    inference->started = h.clock().now();
  }
  EXPECT_EQ(tick(h), 500ms);
  // Settling lasts less than 15 s from `started`: at 14,999 ms the short pause still holds, and
  // one millisecond later the tick is back to the normal 5 s.
  h.clock().advance(14999ms);
  EXPECT_EQ(tick(h), 500ms);
  h.clock().advance(1ms);
  EXPECT_EQ(tick(h), 5000ms);
  h.daemon().on("/v1/kestrun/server/ping", {.status = 200});
  EXPECT_EQ(tick(h), 5000ms);
}

TEST(Tick, ReusesItsTwoConnectionsAcrossTicks) {
  Harness h;
  healthy(h);
  for (int i = 0; i < 4; ++i) tick(h);
  // One connection for the probe and one shared by the five polls, over 24 requests in four ticks.
  // The sessions refresh stays queued, so it adds none to the count.
  EXPECT_EQ(h.daemon().connections(), 2u);
}

// The loop's diagnostics: every line it wrote to standard error.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t count(const std::vector<std::string>& requests, const std::string& request) {
  // `std::count` returns a signed number; the cast lets the tests compare it with unsigned
  // literals without a sign mismatch.
  return size_t(std::count(requests.begin(), requests.end(), request));
}

TEST(Loop, ARefreshThatCannotStartIsReportedAndTheLoopGoesOn) {
  Harness h;
  healthy(h, "0.9.1");
  // Spawned tasks now run on real threads, so starting one can fail, which is what this test
  // needs.
  h.shell().set_threaded_tasks(true);
  testing::RefuseThreads threads;
  int ticks = 0;
  ::testing::internal::CaptureStderr();
  // `going` is asked before each tick, so case 1 runs between the first and second tick. Four
  // calls make three ticks, as the last call answers false.
  EXPECT_NO_THROW(daemon::watch_while(h.app(), [&] {
    switch (ticks++) {
      case 0:
        return true;  // up: the sessions refresh starts
      case 1:
        // The first refresh must finish before threads are refused; otherwise its own request
        // could race with the steps below.
        h.shell().join_tasks();
        h.daemon().on("/", {.body = "0.9.2"});
        threads.refuse();  // a new version, and no thread for its refresh
        return true;
      case 2:
        // The third tick finds 0.9.2 already stored, so nothing changes and the failed refresh is
        // not tried again. That is why the session list is asked for only once in all.
        threads.allow();
        return true;
      default:
        return false;
    }
  }));
  // Threads are allowed again even if the loop ended before case 2, so the rest of the test can
  // start them.
  threads.allow();
  auto diagnostics = lines_of(::testing::internal::GetCapturedStderr());
  h.shell().join_tasks();

  EXPECT_EQ(ticks, 4);
  ASSERT_EQ(diagnostics.size(), 1u) << ::testing::PrintToString(diagnostics);
  // The system's text for EAGAIN, the error a thread start gives when resources run out.
  EXPECT_EQ(diagnostics[0], "[daemon] a step of the watch loop failed: Resource temporarily unavailable");
  // The second event is there although its refresh failed, because `set` publishes the record
  // before it spawns.
  EXPECT_EQ(h.events("daemon://health"), (std::vector<std::string>{R"({"state":"up","version":"0.9.1"})",
                                                                    R"({"state":"up","version":"0.9.2"})"}));
  // The rest of that tick ran, and so did the next tick.
  auto requests = h.requests();
  EXPECT_EQ(count(requests, "GET /"), 3u);
  EXPECT_EQ(count(requests, "GET /remote-status"), 3u);
  EXPECT_EQ(count(requests, "GET /v1/kestrun/session/list"), 1u);
}

TEST(Loop, AStepThatThrowsIsReportedAndTheTickGoesOn) {
  Harness h;
  healthy(h);
  testing::ThrowingClock clock;
  h.app().state<Link>()->clock = &clock;
  {
    auto inference = h.app().state<inference::Inference>();
    std::lock_guard lock(inference->started_mu);
    // Read while the clock still works; `throwing` is set only afterwards, so the failure happens
    // inside the tick and not here.
    inference->started = clock.now();  // the inference poll reads the clock
  }
  clock.throwing = true;
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(tick(h));
  auto diagnostics = lines_of(::testing::internal::GetCapturedStderr());
  clock.throwing = false;
  EXPECT_EQ(diagnostics, std::vector<std::string>{"[daemon] a step of the watch loop failed: the clock failed"});
  // Only `/config` is missing: the exception ended the inference step after its first request, and
  // each later poll runs in a step of its own.
  EXPECT_EQ(h.requests(), (std::vector<std::string>{"GET /", "GET /v1/kestrun/server/ping",
                                                    "GET /v1/kestrun/account/status", "GET /v1/kestrun/atproto/status",
                                                    "GET /remote-status"}));
  EXPECT_EQ(h.events("remote://state"), std::vector<std::string>{R"({"state":"off"})"});
}

TEST(Loop, AHolderLeftBrokenStillEndsIt) {
  Harness h;
  healthy(h);
  auto remote = h.app().state<remote::Remote>();
  // An exception thrown inside `update` reaches the caller unchanged but leaves the holder broken;
  // later use of it throws `Broken`.
  EXPECT_THROW(remote->update(
                   h.app(), [](const remote::State&) -> std::optional<remote::State> { throw std::runtime_error("x"); },
                   "remote://state", remote::to_json),
               std::runtime_error);
  int ticks = 0;
  // `step` rethrows `Broken` instead of reporting it, so the first tick ends the loop and `going`
  // is asked just once.
  EXPECT_THROW(daemon::watch_while(h.app(), [&] { return ticks++ < 3; }), Broken);
  EXPECT_EQ(ticks, 1);
}

TEST(Quit, PostsShutdownThenExitsWithZero) {
  Harness h;
  healthy(h);
  // The answer's status is ignored: a 500 must not keep the program from exiting with 0.
  h.daemon().on("/shutdown", {.status = 500});
  quit(h.app());
  // `quit` only queues its task, so there is no exit code until `settle` runs it.
  EXPECT_FALSE(h.shell().exit_code());
  h.settle();
  auto requests = h.daemon().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/shutdown");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(h.shell().exit_code(), 0);
}

TEST(Quit, ExitsWithZeroWhenTheDaemonIsNotRunning) {
  Harness h;
  h.app().state<Link>()->base = "http://127.0.0.1:9";  // nothing listens there: refused at once
  auto started = std::chrono::steady_clock::now();
  quit(h.app());
  h.settle();
  EXPECT_EQ(h.shell().exit_code(), 0);
  // Well below the 5 s that the shutdown request may take, so this fails if the quit flow waits
  // out its time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(Health, TheCommandAnswersTheStoredRecord) {
  Harness h;
  // No tick has run yet, so the command answers with the value `Daemon` is built with.
  EXPECT_EQ(h.call("daemon_health").payload, R"({"state":"starting"})");
  healthy(h, "3.0.0");
  tick(h);
  EXPECT_EQ(h.call("daemon_health").payload, R"({"state":"up","version":"3.0.0"})");
}

}  // namespace
}  // namespace vemlo::menubar::daemon
