// The sessions and account mirrors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menubar/account.hpp"
#include "menubar/sessions.hpp"
#include "menubar/testing/fixture.hpp"

namespace vemlo::menubar {
namespace {

using support::loopback::Answer;
using testing::Harness;
using namespace std::chrono_literals;

// Each row passes one daemon answer straight to `parse` and compares the serialised record. An
// element is kept when `id` and `name` are strings and `created_at` is a plain integer in the
// unsigned 64-bit range: 18446744073709551615 (2^64 - 1) stays, while one more, 1.5, -1, "12" and
// 1e3 cost only their own element. An empty `data` array is a ready list of nothing; a missing or
// non-array `data` makes the whole record unknown.
TEST(SessionsParse, KeepsTheQualifyingElementsInOrder) {
  struct Case {
    const char* body;
    const char* record;
  } cases[] = {
      {R"({"data":[]})", R"({"state":"ready","sessions":[]})"},
      {R"({"data":[{"id":"a","name":"A","created_at":1},{"id":"","name":"","created_at":0}]})",
       R"({"state":"ready","sessions":[{"id":"a","name":"A","createdAt":1},{"id":"","name":"","createdAt":0}]})"},
      {R"({"data":[{"id":"x","name":"X"},{"id":"a","name":"A","created_at":18446744073709551615,"extra":1},)"
       R"({"id":"b","name":"B","created_at":1.5},{"id":"c","name":"C","created_at":-1},)"
       R"({"id":"d","name":"D","created_at":"12"},{"id":"e","name":"E","created_at":1e3},)"
       R"({"id":"f","name":"F","created_at":18446744073709551616},{"id":1,"name":"G","created_at":2},)"
       R"([1],null,{"id":"z","name":"Z","created_at":5}]})",
       R"({"state":"ready","sessions":[{"id":"a","name":"A","createdAt":18446744073709551615},{"id":"z","name":"Z","createdAt":5}]})"},
      {R"({"data":{}})", R"({"state":"unknown"})"},
      {R"({"sessions":[]})", R"({"state":"unknown"})"},
      {R"([])", R"({"state":"unknown"})"},
      {"not json", R"({"state":"unknown"})"},
  };
  // Comparing the JSON text also pins the key order and the rename from `created_at` to
  // `createdAt`.
  for (const auto& c : cases) EXPECT_EQ(sessions::to_json(sessions::parse(c.body)), c.record) << c.body;
}

// An event goes out when a refresh yields a record different from the one held. A failed request
// puts unknown in place of the last good list instead of leaving that list standing.
TEST(SessionsRefresh, UnknownOnFailureAndOneEventPerChange) {
  Harness h;
  h.daemon().on("/v1/kestrun/session/list", {.body = R"({"data":[{"id":"a","name":"A","created_at":1}]})"});
  sessions::refresh(h.app());
  // The daemon's answer is the same, so this second refresh must add no event.
  sessions::refresh(h.app());
  EXPECT_EQ(h.events("sessions://state").size(), 1u);
  h.daemon().on("/v1/kestrun/session/list", {.status = 500});
  sessions::refresh(h.app());
  EXPECT_EQ(h.events("sessions://state").back(), R"({"state":"unknown"})");
  // The command reads the held record, which must agree with the last event sent.
  EXPECT_EQ(h.call("sessions_state").payload, R"({"state":"unknown"})");
}

// What the daemon lists is not trusted: entries the pages cannot key or show are left out, and a
// repeated id keeps its first entry, so one bad entry never blanks the list around it.
TEST(SessionsRefresh, AHostileListKeepsItsGoodEntriesInOrder) {
  const std::string a = R"({"id":"a","name":"A","created_at":1})";
  const std::string b = R"({"id":"b","name":"B","created_at":2})";
  // The record most rows expect: whatever stands around them, `a` and `b` survive in this order
  // with their first values.
  const std::string good = R"({"state":"ready","sessions":[{"id":"a","name":"A","createdAt":1},)"
                           R"({"id":"b","name":"B","createdAt":2}]})";
  struct Case {
    const char* what;
    // Raw JSON used as the value of `data`, so a row can also supply something that is not a list.
    std::string data;
    std::string record;
  } cases[] = {
      {"a repeated id, the first kept",
       "[" + a + R"(,{"id":"a","name":"again","created_at":9},)" + b + "," + b + "]", good},
      {"a null entry", "[" + a + ",null," + b + "]", good},
      {"a number entry", "[7," + a + ",2.5," + b + "]", good},
      {"a string and a list entry", "[" + a + R"(,"b",[1],)" + b + "]", good},
      {"an entry without an id", "[" + a + R"(,{"name":"X","created_at":3},)" + b + "]", good},
      {"ids of other types",
       "[" + a + R"(,{"id":3,"name":"X","created_at":3},{"id":null,"name":"Y","created_at":3},)" +
           R"({"id":["c"],"name":"Z","created_at":3},)" + b + "]",
       good},
      {"names of other types",
       "[" + a + R"(,{"id":"c","name":null,"created_at":3},{"id":"d","name":4,"created_at":3},)" +
           R"({"id":"e","created_at":3},)" + b + "]",
       good},
      {"createdAt of other types",
       "[" + a + R"(,{"id":"c","name":"C","created_at":"3"},{"id":"d","name":"D","created_at":null},)" +
           R"({"id":"e","name":"E","created_at":-3},{"id":"f","name":"F","created_at":{}},)" + b + "]",
       good},
      {"a dropped entry does not take its id", R"([{"id":"a","name":7,"created_at":1},)" + a + "," + b + "]", good},
      {"an empty id is an id like any other",
       R"([{"id":"","name":"","created_at":0},{"id":"","name":"x","created_at":1}])",
       R"({"state":"ready","sessions":[{"id":"","name":"","createdAt":0}]})"},
      {"every entry bad", R"([null,1,"a",{},{"id":"a"},{"id":"a","name":"A","created_at":1.5}])",
       R"({"state":"ready","sessions":[]})"},
      {"not a list", "{" R"("0":)" + a + "}", R"({"state":"unknown"})"},
      {"null", "null", R"({"state":"unknown"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each row starts from the unknown record with no events, so nothing carries
    // over from the row before.
    Harness h;
    h.daemon().on("/v1/kestrun/session/list", {.body = R"({"data":)" + c.data + "}"});
    sessions::refresh(h.app());
    EXPECT_EQ(h.call("sessions_state").payload, c.record);
    // A list that goes to the pages reaches them as the record; "unknown" is the record at start.
    if (c.record != R"({"state":"unknown"})") {
      // Comparing the whole vector checks that the refresh sent exactly one event, not just that
      // the last one is right.
      EXPECT_EQ(h.events("sessions://state"), std::vector<std::string>{c.record});
    }
  }
}

// The comparison of lists goes by position: a, b followed by b, a holds the same two sessions and
// still sends a second event.
TEST(SessionsRefresh, TheSameSessionsInAnotherOrderAreAChange) {
  Harness h;
  h.daemon().on("/v1/kestrun/session/list",
                {.body = R"({"data":[{"id":"a","name":"A","created_at":1},{"id":"b","name":"B","created_at":2}]})"});
  sessions::refresh(h.app());
  h.daemon().on("/v1/kestrun/session/list",
                {.body = R"({"data":[{"id":"b","name":"B","created_at":2},{"id":"a","name":"A","created_at":1}]})"});
  sessions::refresh(h.app());
  EXPECT_EQ(h.events("sessions://state").size(), 2u);
}

// Text that is not JSON is unknown, whereas JSON without a usable account is none. A local account
// needs a non-empty string `id` and a string `nickname`, which may be empty. Unlike the sessions
// list, valid JSON of the wrong shape, such as `[]`, does not give unknown.
TEST(AccountParse, LocalNoneOrUnknown) {
  struct Case {
    const char* body;
    const char* record;
  } cases[] = {
      {R"({"data":{"id":"did:key:z","nickname":"me"}})", R"({"state":"local","did":"did:key:z","nickname":"me"})"},
      {R"({"data":{"id":"did:key:z","nickname":""}})", R"({"state":"local","did":"did:key:z","nickname":""})"},
      {R"({"data":{"id":"","nickname":"me"}})", R"({"state":"none"})"},
      {R"({"data":{"id":"did:key:z"}})", R"({"state":"none"})"},
      {R"({"data":{"id":7,"nickname":"me"}})", R"({"state":"none"})"},
      {R"({"data":{"id":"did:key:z","nickname":null}})", R"({"state":"none"})"},
      {R"({"data":{"id":["did:key:z"],"nickname":"me"}})", R"({"state":"none"})"},
      {R"({"data":[{"id":"did:key:z","nickname":"me"}]})", R"({"state":"none"})"},
      {R"({"data":null})", R"({"state":"none"})"},
      {R"({})", R"({"state":"none"})"},
      {R"([])", R"({"state":"none"})"},
      {"not json", R"({"state":"unknown"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(account::to_json(account::parse(c.body)), c.record) << c.body;
}

// The status is weighed before the body: 404 means none even with text that does not parse, and
// 500 means unknown even with a well-formed account in it. At 200 the body decides, so `{}` is
// none and `<html>` is unknown. A closed connection is unknown too.
TEST(AccountPoll, ByStatus) {
  struct Case {
    Answer answer;
    const char* record;
  } cases[] = {
      {{.status = 404, .body = "not json at all"}, R"({"state":"none"})"},
      {{.status = 404}, R"({"state":"none"})"},
      {{.status = 500, .body = R"({"data":{"id":"x","nickname":"y"}})"}, R"({"state":"unknown"})"},
      {{.status = 200, .body = "{}"}, R"({"state":"none"})"},
      {{.status = 200, .body = "<html>"}, R"({"state":"unknown"})"},
      {{.close = true}, R"({"state":"unknown"})"},
  };
  for (const auto& c : cases) {
    Harness h;
    account::set(h.app(), account::None{});  // so that "unknown" is a change too
    h.daemon().on("/v1/kestrun/account/status", c.answer);
    account::poll(h.app(), *h.polling);
    EXPECT_EQ(account::to_json(account::current(h.app())), c.record) << c.answer.body;
  }
}

// Once the held account is local, a poll returns without asking the daemon.
TEST(AccountPoll, ALocalAccountIsNotReadAgain) {
  Harness h;
  h.daemon().on("/v1/kestrun/account/status", {.body = R"({"data":{"id":"did:key:z","nickname":"me"}})"});
  account::poll(h.app(), *h.polling);
  // A different account is served now, so a second read would show in the record as well as in the
  // request count.
  h.daemon().on("/v1/kestrun/account/status", {.body = R"({"data":{"id":"did:key:other","nickname":"x"}})"});
  account::poll(h.app(), *h.polling);
  EXPECT_EQ(h.daemon().request_count(), 1u);
  EXPECT_EQ(h.call("account_state").payload, R"({"state":"local","did":"did:key:z","nickname":"me"})");
}

}  // namespace
}  // namespace vemlo::menubar
