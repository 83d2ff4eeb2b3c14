// The remote sharing mirror and its share / unshare command.
#include <gtest/gtest.h>

#include <stdexcept>

#include "menubar/remote.hpp"
#include "menubar/testing/fixture.hpp"
#include "support/http.hpp"

namespace vemlo::menubar {
namespace {

using support::loopback::Answer;
using support::loopback::Recorded;
using testing::Gate;
using testing::Harness;
using namespace std::chrono_literals;

void share_as(Harness& h, const std::string& ticket) { remote::set(h.app(), remote::Sharing{ticket}); }

TEST(RemoteParse, Cases) {
  struct Case {
    const char* body;
    const char* record;
  } cases[] = {
      {R"({"running":false})", R"({"state":"off"})"},
      {R"({"running":false,"ticket":"abc"})", R"({"state":"off"})"},
      {R"({"running":true,"ticket":"abc"})", R"({"state":"sharing","ticket":"abc"})"},
      {R"({"running":true,"ticket":" abc\n"})", R"({"state":"sharing","ticket":" abc\n"})"},
      {R"({"running":true,"ticket":""})", R"({"state":"unknown"})"},
      {R"({"running":true,"ticket":7})", R"({"state":"unknown"})"},
      {R"({"running":true})", R"({"state":"unknown"})"},
      {R"({"running":"yes","ticket":"abc"})", R"({"state":"unknown"})"},
      {R"({"running":1})", R"({"state":"unknown"})"},
      {R"({"ticket":"abc"})", R"({"state":"unknown"})"},
      {R"([{"running":false}])", R"({"state":"unknown"})"},
      {"", R"({"state":"unknown"})"},
      {"running", R"({"state":"unknown"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(remote::to_json(remote::parse(c.body)), c.record) << c.body;
}

TEST(RemotePoll, ByAnswer) {
  struct Case {
    Answer answer;
    const char* record;
  } cases[] = {
      {{.body = R"({"running":true,"ticket":"t-1"})"}, R"({"state":"sharing","ticket":"t-1"})"},
      {{.body = R"({"running":false})"}, R"({"state":"off"})"},
      {{.status = 500, .body = R"({"running":false})"}, R"({"state":"unknown"})"},
      {{.status = 404}, R"({"state":"unknown"})"},
      {{.body = "not json"}, R"({"state":"unknown"})"},
      {{.close = true}, R"({"state":"unknown"})"},
  };
  for (const auto& c : cases) {
    Harness h;
    share_as(h, "before");
    h.daemon().on("/remote-status", c.answer);
    remote::poll(h.app(), *h.polling);
    EXPECT_EQ(h.requests(), std::vector<std::string>{"GET /remote-status"});
    EXPECT_EQ(remote::to_json(remote::current(h.app())), c.record) << c.answer.body;
    EXPECT_EQ(h.events("remote://state").back(), c.record);
  }
}

TEST(RemotePoll, TheSameStateTwiceIsOneEvent) {
  Harness h;
  h.daemon().on("/remote-status", {.body = R"({"running":true,"ticket":"t-1"})"});
  remote::poll(h.app(), *h.polling);
  remote::poll(h.app(), *h.polling);
  EXPECT_EQ(h.events("remote://state"), std::vector<std::string>{R"({"state":"sharing","ticket":"t-1"})"});
  h.daemon().on("/remote-status", {.body = R"({"running":true,"ticket":"t-2"})"});
  remote::poll(h.app(), *h.polling);
  EXPECT_EQ(h.events("remote://state").size(), 2u);
}

TEST(RemotePoll, KeepsTheBlanksThatAShareTrims) {
  Harness h;
  h.daemon().on("/remote-status", {.body = R"({"running":true,"ticket":" t-1 "})"});
  remote::poll(h.app(), *h.polling);
  h.daemon().on("/remote-share", {.body = " t-1 "});
  EXPECT_TRUE(h.call("remote_set", {{"on", true}}).ok);
  remote::poll(h.app(), *h.polling);
  EXPECT_EQ(h.events("remote://state"), (std::vector<std::string>{R"({"state":"sharing","ticket":" t-1 "})",
                                                                    R"({"state":"sharing","ticket":"t-1"})",
                                                                    R"({"state":"sharing","ticket":" t-1 "})"}));
}

TEST(RemoteSet, AStopWhileNotSharingAsksNothing) {
  for (remote::State state : {remote::State(remote::Unknown{}), remote::State(remote::Off{})}) {
    Harness h;
    remote::set(h.app(), state);
    h.app().state<remote::Remote>()->busy = true;  // not looked at: there is nothing to stop
    auto answer = h.call("remote_set", {{"on", false}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    EXPECT_TRUE(h.requests().empty());
    EXPECT_EQ(remote::current(h.app()), state);
  }
}

TEST(RemoteSet, AShareStoresTheTrimmedTicket) {
  Harness h;
  remote::set(h.app(), remote::Off{});
  h.daemon().on("/remote-share", {.body = "\u00a0 t-9\r\n"});
  auto answer = h.call("remote_set", {{"on", true}});
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "null");
  EXPECT_EQ(remote::current(h.app()), remote::State(remote::Sharing{"t-9"}));
  EXPECT_EQ(h.events("remote://state").back(), R"({"state":"sharing","ticket":"t-9"})");
  auto requests = h.daemon().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/remote-share");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_FALSE(h.app().state<remote::Remote>()->busy.load());
}

TEST(RemoteSet, AnUnshareTurnsTheRecordOff) {
  Harness h;
  share_as(h, "t-1");
  h.daemon().on("/remote-unshare", {.body = "whatever"});
  EXPECT_TRUE(h.call("remote_set", {{"on", false}}).ok);
  EXPECT_EQ(h.requests(), std::vector<std::string>{"POST /remote-unshare"});
  EXPECT_EQ(remote::current(h.app()), remote::State(remote::Off{}));
  EXPECT_EQ(h.events("remote://state").back(), R"({"state":"off"})");
}

// Every answer that is not a usable share or unshare leaves the record as it was.
TEST(RemoteSet, RefusalsLeaveTheRecord) {
  struct Case {
    bool on;
    Answer answer;
    const char* outcome;  // null: success
  } cases[] = {
      {true, {.status = 409, .body = "already"}, nullptr},
      {false, {.status = 409}, nullptr},
      {true, {.status = 500, .body = "t-2"}, "/remote-share answered 500 Internal Server Error"},
      {false, {.status = 500}, "/remote-unshare answered 500 Internal Server Error"},
      {true, {.status = 599}, "/remote-share answered 599 <unknown status code>"},
      {true, {.status = 404}, "/remote-share answered 404 Not Found"},
      {true, {.body = ""}, "the daemon shared without returning a ticket"},
      {true, {.body = " \t\r\n\u3000"}, "the daemon shared without returning a ticket"},
  };
  for (const auto& c : cases) {
    Harness h;
    share_as(h, "t-1");
    h.daemon().on(c.on ? "/remote-share" : "/remote-unshare", c.answer);
    auto answer = h.call("remote_set", {{"on", c.on}});
    SCOPED_TRACE(c.answer.status);
    EXPECT_EQ(answer.ok, c.outcome == nullptr);
    if (c.outcome) {
      EXPECT_EQ(answer.payload, c.outcome);
    }
    EXPECT_EQ(h.daemon().request_count(), 1u);
    EXPECT_EQ(remote::current(h.app()), remote::State(remote::Sharing{"t-1"}));
    EXPECT_EQ(h.events("remote://state").size(), 1u);  // only the one the test set
    EXPECT_FALSE(h.app().state<remote::Remote>()->busy.load());
  }
}

TEST(RemoteSet, NoAnswerGivesTheClientsDescription) {
  Harness h;
  share_as(h, "t-1");
  std::string base;
  {
    support::loopback::Server gone;
    base = gone.url();
  }
  h.app().state<Link>()->base = base;  // nothing listens there any more: refused at once
  std::string url = base + "/remote-unshare";
  auto answer = h.call("remote_set", {{"on", false}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, support::http::send_error(url));
  EXPECT_EQ(answer.payload, "error sending request for url (" + url + ")");
  EXPECT_EQ(remote::current(h.app()), remote::State(remote::Sharing{"t-1"}));
  EXPECT_FALSE(h.app().state<remote::Remote>()->busy.load());
}

TEST(RemoteSet, EachRequestHasItsOwnTimeLimit) {
  for (bool on : {true, false}) {
    Link link = Link::defaults();
    (on ? link.share_limit : link.unshare_limit) = 200ms;
    Harness h(link);
    share_as(h, "t-1");
    std::string path = on ? "/remote-share" : "/remote-unshare";
    h.daemon().on(path, {.body = "t-2", .delay = 30s});
    auto answer = h.call("remote_set", {{"on", on}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "error sending request for url (" + h.daemon().url(path) + ")");
    EXPECT_EQ(remote::current(h.app()), remote::State(remote::Sharing{"t-1"}));
    h.daemon().stop();  // ends the held answer
  }
}

// A request that throws gives its flag back, so the watch loop reads the sharing state again.
TEST(RemoteSet, AThrowLeavesNothingInFlight) {
  Harness h;
  remote::set(h.app(), remote::Off{});
  h.daemon().on("/remote-share", {.body = "t-1"});
  auto remote = h.app().state<remote::Remote>();
  EXPECT_THROW(remote->update(
                   h.app(), [](const remote::State&) -> std::optional<remote::State> { throw std::runtime_error("x"); },
                   "remote://state", remote::to_json),
               std::runtime_error);
  EXPECT_THROW((void)remote::remote_set(h.app(), true), Broken);  // the share's answer cannot be stored
  EXPECT_EQ(h.daemon().request_count(), 1u);
  EXPECT_FALSE(remote->busy.load());
}

TEST(RemoteSet, OneRequestAtATime) {
  Harness h;
  remote::set(h.app(), remote::Off{});
  h.shell().set_threaded_tasks(true);
  Gate gate;
  h.daemon().handle("/remote-share", [&](const Recorded&) { return gate.pass({.body = "t-1"}); });

  auto first = h.shell().page_call("panel", "command", "remote_set", {{"on", true}});
  ASSERT_TRUE(h.daemon().wait_for_requests(1, 5s));
  EXPECT_TRUE(h.app().state<remote::Remote>()->busy.load());
  auto second = h.call("remote_set", {{"on", true}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.payload, "a share or unshare is already in flight");
  // A stop while the record is not sharing still succeeds without asking.
  EXPECT_TRUE(h.call("remote_set", {{"on", false}}).ok);

  gate.open();
  ASSERT_TRUE(h.shell().drain_until([&] { return first.wait_for(0ms) == std::future_status::ready; }));
  h.shell().join_tasks();
  EXPECT_TRUE(first.get().ok) << first.get().payload;
  EXPECT_EQ(h.daemon().request_count(), 1u);
  EXPECT_EQ(remote::current(h.app()), remote::State(remote::Sharing{"t-1"}));
  EXPECT_FALSE(h.app().state<remote::Remote>()->busy.load());

  // Free again: the next request goes out.
  h.daemon().on("/remote-unshare", {});
  EXPECT_TRUE(h.call("remote_set", {{"on", false}}).ok);
  h.shell().join_tasks();
  EXPECT_EQ(remote::current(h.app()), remote::State(remote::Off{}));
}

}  // namespace
}  // namespace vemlo::menubar
