// Answers whose status arrives and whose body then breaks off. Where the outcome depends only on
// the status, the status decides; where the body is needed, the answer is a failure, never the
// part of the body that came.
#include <gtest/gtest.h>

#include <functional>

#include "menubar/account.hpp"
#include "menubar/atproto.hpp"
#include "menubar/inference.hpp"
#include "menubar/paths.hpp"
#include "menubar/remote.hpp"
#include "menubar/sessions.hpp"
#include "menubar/testing/fixture.hpp"
#include "menubar/watch.hpp"
#include "support/http.hpp"

namespace vemlo::menubar {
namespace {

using support::loopback::Answer;
using testing::Harness;

// The status and the start of a body whose length promises more than ever comes.
Answer broken(int status, std::string part) {
  // The promised 1000 bytes only work as a broken answer while `part` is shorter than that.
  return {.status = status, .headers = {{"Content-Length", "1000"}}, .body = std::move(part)};
}

// The payload of a command that succeeds without a value reads as "null" in the cases below, and a
// failure shows its message after "rejected: ", so one string comparison covers both results.
std::string outcome(const platform::fake::Answer& answer) {
  return answer.ok ? answer.payload : "rejected: " + answer.payload;
}

std::string outcome(const support::Result<std::string>& result) {
  return result ? *result : "rejected: " + result.error();
}

// Builds the text expected when a request breaks in transit. It contains the full address of this
// harness's daemon, not only the path.
std::string sending(Harness& h, const std::string& path) {
  return "rejected: " + support::http::send_error(h.daemon().url(path));
}

// One row of a test table: `answer` is registered for `path` on a new harness, then `run` acts on
// that harness and its text is compared with that of `expected`.
struct Case {
  const char* what;
  const char* path;
  Answer answer;
  // Runs the caller and describes what came of it.
  std::function<std::string(Harness&)> run;
  // A function rather than a string, because some expected texts contain the daemon's address,
  // which is known only once the case has its harness.
  std::function<std::string(Harness&)> expected;
};

std::function<std::string(Harness&)> is(std::string text) {
  return [text](Harness&) { return text; };
}

// Starts from a known ticket so that the text shows both the command's answer and what became of
// the record: a share answered 500 must be rejected and still show "t-0".
std::string remote_after(Harness& h, bool on) {
  remote::set(h.app(), remote::Sharing{"t-0"});
  std::string answer = outcome(h.call("remote_set", {{"on", on}}));
  return answer + " " + remote::to_json(remote::current(h.app()));
}

// The record starts as off with the model "kept", so a poll that learns the power but not the
// model shows up as "on" beside "kept".
std::string inference_after_poll(Harness& h) {
  inference::set(h.app(), inference::State{inference::Power::Off, "kept", std::nullopt});
  inference::poll(h.app(), *h.polling);
  return inference::to_json(inference::current(h.app()));
}

// The share route appears twice to separate two statuses: 409 lets the command succeed with the
// old ticket in place, while 500 rejects it and also leaves the ticket alone.
TEST(BrokenBody, TheStatusDecidesWhereItIsAllThatCounts) {
  const Case cases[] = {
      {"unshare answered 200", "/remote-unshare", broken(200, "ok"), [](Harness& h) { return remote_after(h, false); },
       is(R"(null {"state":"off"})")},
      {"share answered 409", "/remote-share", broken(409, "{\"reason\""), [](Harness& h) { return remote_after(h, true); },
       is(R"(null {"state":"sharing","ticket":"t-0"})")},
      {"share answered 500", "/remote-share", broken(500, "{\"reason\""), [](Harness& h) { return remote_after(h, true); },
       is(R"(rejected: /remote-share answered 500 Internal Server Error {"state":"sharing","ticket":"t-0"})")},
      {"the AT Protocol status answered 404", "/v1/kestrun/atproto/status", broken(404, "{\"reason\""),
       [](Harness& h) {
         atproto::poll(h.app(), *h.polling);
         return atproto::to_json(atproto::current(h.app()));
       },
       is(R"({"state":"none"})")},
      {"the sign-in answered 502", "/v1/kestrun/atproto/login", broken(502, "{\"reason\":\"nev"),
       [](Harness& h) {
         h.daemon().on("/v1/kestrun/atproto/status", {.status = 404});
         return outcome(h.call("atproto_login", {{"handle", "alice.test"}}));
       },
       is("rejected: The daemon answered 502 Bad Gateway")},
      {"/config answered 500 to data_dir", "/config", broken(500, "{\"reason\""),
       [](Harness& h) { return outcome(paths::data_dir(h.app())); },
       is("rejected: /config answered 500 Internal Server Error")},
      {"the account status answered 404", "/v1/kestrun/account/status", broken(404, "{"),
       [](Harness& h) {
         account::poll(h.app(), *h.polling);
         return account::to_json(account::current(h.app()));
       },
       is(R"({"state":"none"})")},
      {"the ping answered 200", "/v1/kestrun/server/ping", broken(200, "pong"),
       [](Harness& h) {
         // This /config answer arrives whole and supplies the model "m"; the broken ping
         // contributes only its status, which is enough for "on". The document has no llama
         // section, hence the null.
         h.daemon().on("/config", {.body = R"({"model":{"current":"m"}})"});
         inference::poll(h.app(), *h.polling);
         return inference::to_json(inference::current(h.app()));
       },
       is(R"({"power":"on","model":"m","llama":null})")},
      {"a start answered 200", "/v1/kestrun/server/start", broken(200, "{"),
       [](Harness& h) { return outcome(h.call("inference_set", {{"on", true}})); }, is("null")},
      {"a start answered 503", "/v1/kestrun/server/start", broken(503, "{"),
       [](Harness& h) { return outcome(h.call("inference_set", {{"on", true}})); },
       is("rejected: /v1/kestrun/server/start answered 503 Service Unavailable")},
  };
  for (const auto& c : cases) {
    // A new harness for each case keeps records and registered answers from carrying over into the
    // next one.
    Harness h;
    h.daemon().on(c.path, c.answer);
    // C++ doesn't fix which of the two calls runs first, so `expected` must not depend on anything
    // that `run` changes.
    EXPECT_EQ(c.run(h), c.expected(h)) << c.what;
  }
}

// Each broken answer here has status 200, so the status gives no sign of trouble. Several of the
// parts, such as {"data":[]}, are complete JSON by themselves, so code that parsed whatever had
// arrived would produce a different record and fail the case.
TEST(BrokenBody, IsAFailureWhereTheBodyIsNeeded) {
  const Case cases[] = {
      {"a share's ticket", "/remote-share", broken(200, "t-1"), [](Harness& h) { return remote_after(h, true); },
       [](Harness& h) { return sending(h, "/remote-share") + R"( {"state":"sharing","ticket":"t-0"})"; }},
      {"the daemon's version", "/", broken(200, "0.9.1"),
       [](Harness& h) {
         daemon::tick(h.app(), *h.probe, *h.polling);
         return daemon::to_json(daemon::current(h.app()));
       },
       is(R"({"state":"down","reason":"not running"})")},
      {"the AT Protocol session", "/v1/kestrun/atproto/status", broken(200, R"({"data":{"handle":"a.b","did":"did:plc:abc"}})"),
       [](Harness& h) {
         atproto::poll(h.app(), *h.polling);
         // The failure counter is appended to the state, so the case also checks that a broken
         // session answer counts as exactly one failure.
         return atproto::to_json(atproto::current(h.app())) + " " +
                std::to_string(h.app().state<atproto::Atproto>()->failures.load());
       },
       is(R"({"state":"unknown"} 1)")},
      {"the account", "/v1/kestrun/account/status", broken(200, R"({"data":{"id":"did:key:z","nickname":"me"}})"),
       [](Harness& h) {
         // Starting from a known state shows that the poll itself writes "unknown".
         account::set(h.app(), account::None{});
         account::poll(h.app(), *h.polling);
         return account::to_json(account::current(h.app()));
       },
       is(R"({"state":"unknown"})")},
      {"the sessions list", "/v1/kestrun/session/list", broken(200, R"({"data":[]})"),
       [](Harness& h) {
         sessions::set(h.app(), sessions::Ready{});
         sessions::refresh(h.app());
         return sessions::to_json(sessions::current(h.app()));
       },
       is(R"({"state":"unknown"})")},
      {"the sharing state", "/remote-status", broken(200, R"({"running":false})"),
       [](Harness& h) {
         // The record starts as off and the part that arrives also says that nothing is running,
         // so "unknown" shows that neither was relied on.
         remote::set(h.app(), remote::Off{});
         remote::poll(h.app(), *h.polling);
         return remote::to_json(remote::current(h.app()));
       },
       is(R"({"state":"unknown"})")},
      {"the model and settings", "/config", broken(200, R"({"model":{"current":"cut"}})"),
       [](Harness& h) {
         // The ping succeeds, so the power must still change to on; seeing "cut" as the model
         // would mean that the partial document had been used.
         h.daemon().on("/v1/kestrun/server/ping", {.status = 200});
         return inference_after_poll(h);
       },
       is(R"({"power":"on","model":"kept","llama":null})")},
      {"data_dir's folder", "/config", broken(200, R"({"data":{"path":"/p"}})"),
       [](Harness& h) { return outcome(paths::data_dir(h.app())); },
       [](Harness& h) { return sending(h, "/config"); }},
      {"the sign-in's stream", "/v1/kestrun/atproto/login", broken(200, "event: progress\ndata: {}\n\nevent: sig"),
       [](Harness& h) {
         h.daemon().on("/v1/kestrun/atproto/status", {.status = 404});
         // The stream ends inside its second event, after a complete progress event, and the
         // command must still be rejected with the transport error.
         return outcome(h.call("atproto_login", {{"handle", "alice.test"}}));
       },
       [](Harness& h) { return sending(h, "/v1/kestrun/atproto/login"); }},
  };
  for (const auto& c : cases) {
    Harness h;
    h.daemon().on(c.path, c.answer);
    EXPECT_EQ(c.run(h), c.expected(h)) << c.what;
  }
}

}  // namespace
}  // namespace vemlo::menubar
