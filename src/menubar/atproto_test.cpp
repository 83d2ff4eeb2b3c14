// The AT Protocol identity mirror: the status poll and its failure count, the profile cache and
// how profile reads are started and end. The public network is a second loopback server here.
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "menubar/atproto.hpp"
#include "menubar/testing/fixture.hpp"

namespace vemlo::menubar {
namespace {

using support::loopback::Answer;
using support::loopback::Recorded;
using testing::Gate;
using testing::Harness;
using namespace std::chrono_literals;

const char* kStatus = "/v1/kestrun/atproto/status";
const char* kSession = R"({"data":{"handle":"alice.test","did":"did:plc:abc"}})";
// What kSession turns into with no profile known: the three profile fields stay in the record as
// null instead of being left out. Tests compare it as text, so key order matters too.
const char* kBare = R"({"state":"session","handle":"alice.test","did":"did:plc:abc","displayName":null,"avatar":null,"pds":null})";

// The daemon on one loopback server, the did:plc directory on another.
struct Net {
  Harness h;
  // Bound from `h`, so it has to stay declared after it: members are initialised in declaration
  // order.
  support::loopback::Server& network = h.network();

  std::shared_ptr<atproto::Atproto> atp() { return h.app().state<atproto::Atproto>(); }
  std::string record() { return atproto::to_json(atproto::current(h.app())); }
  // Runs one whole poll on the test's own thread, but a profile read it starts is just a pending
  // task until `settle` runs it.
  void poll() { atproto::poll(h.app(), *h.polling); }
  // Flattens the requests the network server recorded to "METHOD path", so a test can check both
  // which reads happened and their order.
  std::vector<std::string> reads() {
    std::vector<std::string> out;
    for (const auto& r : network.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

using Dids = std::set<std::string>;

// Builds a session without the daemon or `parse`, for tests that call `dress` directly. The handle
// is the same for each DID, as reads are keyed by DID.
atproto::State session_of(const std::string& did) { return atproto::Session{"x.test", did, {}, nullptr, {}}; }

// A session needs a `data` object whose handle and DID are both non-empty strings. Their text is
// kept as it came: spaces and capitals survive, and "not a did" passes, so a malformed DID is
// first noticed by the profile read. Extra keys are ignored, and the other bodies here give
// unknown, not an error.
TEST(AtprotoParse, Cases) {
  struct Case {
    const char* body;
    const char* record;
  } cases[] = {
      {kSession, kBare},
      {R"({"data":{"handle":" Alice.Test ","did":"not a did","extra":1},"more":2})",
       R"({"state":"session","handle":" Alice.Test ","did":"not a did","displayName":null,"avatar":null,"pds":null})"},
      {R"({"data":{"handle":"","did":"did:plc:abc"}})", R"({"state":"unknown"})"},
      {R"({"data":{"handle":"alice.test","did":""}})", R"({"state":"unknown"})"},
      {R"({"data":{"handle":"alice.test"}})", R"({"state":"unknown"})"},
      {R"({"data":{"handle":"alice.test","did":7}})", R"({"state":"unknown"})"},
      {R"({"data":null})", R"({"state":"unknown"})"},
      {R"({"data":[]})", R"({"state":"unknown"})"},
      {R"({"handle":"alice.test","did":"did:plc:abc"})", R"({"state":"unknown"})"},
      {R"([{"data":{"handle":"alice.test","did":"did:plc:abc"}}])", R"({"state":"unknown"})"},
      {"{}", R"({"state":"unknown"})"},
      {"not json", R"({"state":"unknown"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(atproto::to_json(atproto::parse(c.body)), c.record) << c.body;
}

// A usable answer sets its record at once and resets the failure count.
TEST(AtprotoPoll, UsableAnswers) {
  struct Case {
    Answer answer;
    const char* record;
  } cases[] = {
      {{.status = 404}, R"({"state":"none"})"},
      {{.status = 404, .body = "not json"}, R"({"state":"none"})"},
      {{.body = kSession}, kBare},
      {{.status = 201, .body = kSession}, kBare},
      {{.body = R"({"data":{"handle":"","did":"did:plc:abc"}})"}, R"({"state":"unknown"})"},
      {{.body = "{}"}, R"({"state":"unknown"})"},
  };
  for (const auto& c : cases) {
    // A fresh Net per case keeps events, counts and started reads from leaking into the next one.
    Net net;
    // Starting from a pending record makes each outcome a change. From the initial unknown, the
    // last two cases would set an equal record and there would be no event to look at.
    atproto::set(net.h.app(), atproto::Pending{"before"});
    // One short of the limit of three. A 200 whose body holds no session still counts as an
    // answer, so it must bring the count to 0 rather than be the third miss.
    net.atp()->failures = 2;
    net.h.daemon().on(kStatus, c.answer);
    net.poll();
    SCOPED_TRACE(c.record);
    EXPECT_EQ(net.h.requests(), std::vector<std::string>{std::string("GET ") + kStatus});
    EXPECT_EQ(net.record(), c.record);
    EXPECT_EQ(net.h.events("atproto://state").back(), c.record);
    EXPECT_EQ(net.atp()->failures.load(), 0u);
  }
}

// Trace of the count: the drop and the 500 give 2, the session gives 0, the 503 and the 302 give 2
// again, and the 400 gives 3. The 400 carries a valid session body to show that the body of a
// failed status is not used.
TEST(AtprotoPoll, TheThirdFailureInARowMakesItUnknown) {
  Net net;
  // The drop comes first, on a fresh connection: a client may retry a reused one once.
  net.h.daemon().on_sequence(kStatus, {{.close = true},
                                       {.status = 500},
                                       {.body = kSession},
                                       {.status = 503},
                                       {.status = 302},
                                       {.status = 400, .body = kSession}});
  // `dress` takes the DID as already being read and starts no task, so the session stays bare.
  net.atp()->profiles.fetching = {"did:plc:abc"};  // no profile read in this test
  net.poll();
  net.poll();
  EXPECT_EQ(net.atp()->failures.load(), 2u);
  EXPECT_EQ(net.record(), R"({"state":"unknown"})");  // as it started: nothing was set
  EXPECT_TRUE(net.h.events("atproto://state").empty());
  net.poll();  // a session resets the count
  EXPECT_EQ(net.atp()->failures.load(), 0u);
  EXPECT_EQ(net.record(), kBare);
  net.poll();
  net.poll();
  EXPECT_EQ(net.atp()->failures.load(), 2u);
  EXPECT_EQ(net.record(), kBare);
  net.poll();
  EXPECT_EQ(net.atp()->failures.load(), 3u);
  EXPECT_EQ(net.record(), R"({"state":"unknown"})");
  EXPECT_EQ(net.h.events("atproto://state").back(), R"({"state":"unknown"})");

  // The count saturates.
  net.atp()->failures = UINT32_MAX;
  // One more miss at the maximum must leave the count there. Wrapping round to 0 would read as no
  // misses at all and turn a long outage back into a fresh one.
  net.poll();
  EXPECT_EQ(net.atp()->failures.load(), UINT32_MAX);
}

TEST(AtprotoPoll, NothingMovesWhileSigningIn) {
  Net net;
  atproto::set(net.h.app(), atproto::Pending{"alice.test"});
  // With the count at 2, a single miss counted by mistake would be the third and would replace the
  // pending record with unknown.
  net.atp()->failures = 2;
  net.atp()->signing_in = true;
  net.h.daemon().on(kStatus, {.status = 500});
  net.poll();
  // The flag is looked at before anything is sent, so the daemon sees no request.
  EXPECT_TRUE(net.h.requests().empty());
  EXPECT_EQ(net.atp()->failures.load(), 2u);
  EXPECT_EQ(net.record(), R"({"state":"pending","handle":"alice.test"})");
}

// A poll under way when a sign-in begins drops its outcome, whatever it was.
TEST(AtprotoPoll, APollOverlappingASignInLeavesNoTrace) {
  // One answer for each way a poll can act: a counted miss, a session (which would also start a
  // profile read), and no identity.
  for (Answer answer : {Answer{.status = 500}, Answer{.body = kSession}, Answer{.status = 404}}) {
    Net net;
    atproto::set(net.h.app(), atproto::Pending{"alice.test"});
    net.atp()->failures = 2;
    auto atp = net.atp();
    // The flag is still false when the poll starts and turns true while the daemon answers. A
    // check before the request alone would miss this, so the poll has to look again before it uses
    // the outcome.
    net.h.daemon().handle(kStatus, [atp, answer](const Recorded&) {
      atp->signing_in = true;
      return answer;
    });
    net.poll();
    SCOPED_TRACE(answer.status);
    EXPECT_EQ(net.h.daemon().request_count(), 1u);
    EXPECT_EQ(net.atp()->failures.load(), 2u);
    EXPECT_EQ(net.record(), R"({"state":"pending","handle":"alice.test"})");
    // The one event is the pending record set above.
    EXPECT_EQ(net.h.events("atproto://state").size(), 1u);
    EXPECT_EQ(net.h.shell().pending_tasks(), 0u);  // no profile read either
  }
}

TEST(AtprotoDress, FromTheCacheWithoutARead) {
  Net net;
  auto avatar = std::make_shared<const std::string>("data:image/png;base64,AAAA");
  net.atp()->profiles.last = std::make_pair(std::string("did:plc:abc"), atproto::Profile{"Alice", avatar, "https://pds.example"});
  net.h.daemon().on(kStatus, {.body = kSession});
  net.poll();
  // The second poll yields an equal session, and an equal record sends no second event.
  net.poll();
  // Runs any task the polls might have started, so that the empty list of reads below proves
  // something.
  net.h.settle();
  const char* dressed = R"({"state":"session","handle":"alice.test","did":"did:plc:abc","displayName":"Alice",)"
                        R"("avatar":"data:image/png;base64,AAAA","pds":"https://pds.example"})";
  EXPECT_EQ(net.h.events("atproto://state"), std::vector<std::string>{dressed});
  EXPECT_TRUE(net.reads().empty());
  auto session = std::get<atproto::Session>(atproto::current(net.h.app()));
  // Comparing shared pointers compares addresses, so equal text in a second copy would fail here.
  EXPECT_EQ(session.avatar, avatar);  // shared with the cache, not copied
}

TEST(AtprotoDress, OneReadPerDidAndNoRetryFor120Seconds) {
  Net net;
  net.h.daemon().on(kStatus, {.body = kSession});
  net.network.on("/plc/did:plc:abc", {.status = 404});
  net.poll();
  EXPECT_EQ(net.h.events("atproto://state"), std::vector<std::string>{kBare});
  // The DID is entered when the read is started, not when its task runs. That is what stops the
  // next poll from starting a second one.
  EXPECT_EQ(net.atp()->profiles.fetching, Dids{"did:plc:abc"});
  net.poll();  // the read has not run yet: no second one
  EXPECT_EQ(net.h.shell().pending_tasks(), 1u);
  net.h.settle();
  EXPECT_EQ(net.reads(), std::vector<std::string>{"GET /plc/did:plc:abc"});
  EXPECT_TRUE(net.atp()->profiles.fetching.empty());
  ASSERT_TRUE(net.atp()->profiles.failed);
  EXPECT_EQ(net.atp()->profiles.failed->first, "did:plc:abc");
  // The failure is stamped with the harness clock, which the test moves by hand, so the 120 s can
  // be checked to the millisecond.
  EXPECT_EQ(net.atp()->profiles.failed->second, net.h.clock().now());
  EXPECT_EQ(net.record(), kBare);

  // 119.999 s after the failure is still too early. The next millisecond makes exactly 120 s, and
  // at that point a read is allowed again.
  net.h.clock().advance(119s + 999ms);
  net.poll();
  EXPECT_EQ(net.h.shell().pending_tasks(), 0u);
  net.h.clock().advance(1ms);
  net.poll();
  EXPECT_EQ(net.h.shell().pending_tasks(), 1u);
  net.h.settle();
  EXPECT_EQ(net.reads().size(), 2u);
  EXPECT_EQ(net.h.events("atproto://state").size(), 1u);  // nothing to show from a failed read
}

// Only the same DID holds a read back; another DID in the cache does not.
TEST(AtprotoDress, AnotherDidInTheCacheStartsARead) {
  struct Case {
    bool fetching;
    bool failed;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    Net net;
    if (c.fetching) net.atp()->profiles.fetching = {"did:plc:other"};
    if (c.failed) net.atp()->profiles.failed = std::make_pair(std::string("did:plc:other"), net.h.clock().now());
    net.atp()->profiles.last = std::make_pair(std::string("did:plc:other"), atproto::Profile{"Other", nullptr, "https://pds.example"});
    auto state = atproto::dress(net.h.app(), atproto::parse(kSession));
    // The cached profile belongs to another DID, so none of its fields may show up in this
    // session.
    EXPECT_EQ(atproto::to_json(state), kBare);
    Dids reading = c.fetching ? Dids{"did:plc:other", "did:plc:abc"} : Dids{"did:plc:abc"};
    EXPECT_EQ(net.atp()->profiles.fetching, reading);
    EXPECT_EQ(net.h.shell().pending_tasks(), 1u);
  }
}

TEST(AtprotoDress, LeavesOtherRecordsAlone) {
  Net net;
  for (atproto::State state : {atproto::State(atproto::Unknown{}), atproto::State(atproto::None{}),
                               atproto::State(atproto::Pending{"alice.test"})}) {
    // Records without a DID come back unchanged and start no read.
    EXPECT_EQ(atproto::dress(net.h.app(), state), state);
  }
  EXPECT_EQ(net.h.shell().pending_tasks(), 0u);
}

TEST(AtprotoRead, AFailedReadKeepsAnotherDidsFetch) {
  Net net;
  // Both entries are put in by hand because `dress`, which normally enters the DID, is bypassed.
  // The read must take out its own entry and leave the other.
  net.atp()->profiles.fetching = {"did:plc:other", "did:plc:abc"};
  net.atp()->profiles.last = std::make_pair(std::string("did:plc:other"), atproto::Profile{});
  atproto::spawn_read(net.h.app(), "did:plc:abc");
  net.h.settle();
  EXPECT_EQ(net.atp()->profiles.fetching, Dids{"did:plc:other"});
  ASSERT_TRUE(net.atp()->profiles.failed);
  EXPECT_EQ(net.atp()->profiles.failed->first, "did:plc:abc");
  // A failed read leaves the cached profile as it was.
  EXPECT_EQ(net.atp()->profiles.last->first, "did:plc:other");
}

TEST(AtprotoDressIn, OnlyTheSessionOfThatDid) {
  Net net;
  atproto::Profile profile{"Alice", std::make_shared<const std::string>("data:image/gif;base64,R0lG"), "https://p.example"};
  atproto::dress_in(net.h.app(), "did:plc:abc", profile);  // no session yet
  // Set straight from `parse` without `dress`, so no profile read gets in the way.
  atproto::set(net.h.app(), atproto::parse(kSession));
  atproto::dress_in(net.h.app(), "did:plc:xyz", profile);
  EXPECT_EQ(net.record(), kBare);
  atproto::dress_in(net.h.app(), "did:plc:abc", profile);
  // Session equality has to compare the avatar's text. Comparing the pointers would call this a
  // change and send a third event.
  atproto::Profile same{"Alice", std::make_shared<const std::string>("data:image/gif;base64,R0lG"), "https://p.example"};
  atproto::dress_in(net.h.app(), "did:plc:abc", same);  // equal text, another copy: no event
  EXPECT_EQ(net.h.events("atproto://state"),
            (std::vector<std::string>{
                kBare, R"({"state":"session","handle":"alice.test","did":"did:plc:abc","displayName":"Alice",)"
                       R"("avatar":"data:image/gif;base64,R0lG","pds":"https://p.example"})"}));
}

// A DID that cannot be resolved is a failed read, held back like any other.
TEST(AtprotoReadProfile, AnUnresolvableDidIsRetriedAfter120Seconds) {
  Net net;
  // The capitals pass `parse`, which does not check DID syntax, but the read cannot resolve them.
  // It fails before sending anything, hence no network requests at the end.
  net.h.daemon().on(kStatus, {.body = R"({"data":{"handle":"x.test","did":"DID:PLC:abc"}})"});
  net.poll();
  net.h.settle();
  ASSERT_TRUE(net.atp()->profiles.failed);
  EXPECT_EQ(net.atp()->profiles.failed->first, "DID:PLC:abc");
  net.h.clock().advance(60s);
  net.poll();
  EXPECT_EQ(net.h.shell().pending_tasks(), 0u);
  // 60 s and 60 s make exactly 120 s since the failure.
  net.h.clock().advance(60s);
  net.poll();
  EXPECT_EQ(net.h.shell().pending_tasks(), 1u);
  net.h.settle();
  EXPECT_TRUE(net.network.requests().empty());
}

// A DID is read once at a time however many other DIDs are dressed meanwhile.
TEST(AtprotoDress, OneReadPerDidWhileOthersAreRead) {
  Net net;
  atproto::dress(net.h.app(), session_of("did:plc:aaa"));
  atproto::dress(net.h.app(), session_of("did:plc:bbb"));
  // With room for a single DID under way, bbb would have pushed out aaa, and this call would start
  // a second read of aaa.
  atproto::dress(net.h.app(), session_of("did:plc:aaa"));
  EXPECT_EQ(net.h.shell().pending_tasks(), 2u);
  EXPECT_EQ(net.atp()->profiles.fetching, (Dids{"did:plc:aaa", "did:plc:bbb"}));
  net.h.settle();
  EXPECT_EQ(net.reads(), (std::vector<std::string>{"GET /plc/did:plc:aaa", "GET /plc/did:plc:bbb"}));
  EXPECT_TRUE(net.atp()->profiles.fetching.empty());
}

TEST(AtprotoDress, NoMoreThanABoundOfReadsAtOnce) {
  Net net;
  std::vector<std::string> dids;
  // The `<=` makes one DID more than the bound: with 4 reads at once, n0 to n4, and n4 is the one
  // left out.
  for (std::size_t i = 0; i <= atproto::READS_AT_ONCE; ++i) dids.push_back("did:plc:n" + std::to_string(i));
  for (const auto& did : dids) atproto::dress(net.h.app(), session_of(did));
  EXPECT_EQ(net.h.shell().pending_tasks(), atproto::READS_AT_ONCE);
  // The DID over the bound is not queued or marked as under way, so it gets read when a later
  // dressing asks for it.
  EXPECT_EQ(net.atp()->profiles.fetching.count(dids.back()), 0u);

  // Once they are done, the next dressing reads the one left out.
  net.h.settle();
  atproto::dress(net.h.app(), session_of(dids.back()));
  EXPECT_EQ(net.h.shell().pending_tasks(), 1u);
  net.h.settle();
  EXPECT_EQ(net.network.request_count(), atproto::READS_AT_ONCE + 1);
}

// Reads of different DIDs do not queue behind one another: each has its own connection.
TEST(AtprotoRead, ASlowServerDelaysOnlyItsOwnRead) {
  Net net;
  // Tasks now run on threads of their own as soon as they start, instead of waiting for `settle`.
  net.h.shell().set_threaded_tasks(true);
  Gate gate;
  net.network.handle("/plc/did:plc:slow", [&](const Recorded&) { return gate.pass({.status = 404}); });
  net.network.on("/plc/did:plc:fast", {.status = 404});
  atproto::dress(net.h.app(), session_of("did:plc:slow"));
  // The slow request must have reached the server before the second read starts, or the test would
  // not show the two overlapping.
  ASSERT_TRUE(net.network.wait_for_requests(1, 5s));
  atproto::dress(net.h.app(), session_of("did:plc:fast"));
  EXPECT_TRUE(net.network.wait_for_requests(2, 5s)) << "the second read waited for the first";
  // Opened before the join, because the slow read cannot finish while its answer is held back.
  gate.open();
  net.h.shell().join_tasks();
  EXPECT_TRUE(net.atp()->profiles.fetching.empty());
  EXPECT_EQ(net.network.connections(), 2u);
}

// However a read ends, its DID leaves `fetching`: a read that throws, a task that cannot start.
TEST(AtprotoRead, AReadThatFailsToRunIsNotUnderWayForEver) {
  {
    Net net;
    // Throws inside the task instead of returning an error result, so the DID has to be taken out
    // on the exception path too.
    net.h.app().state<Link>()->profiles_client = []() -> support::Result<support::http::Client> {
      throw std::runtime_error("no client today");
    };
    atproto::dress(net.h.app(), session_of("did:plc:abc"));
    net.h.settle();  // the task ends by the throw
    EXPECT_TRUE(net.atp()->profiles.fetching.empty());
  }
  {
    Net net;
    net.h.shell().set_threaded_tasks(true);
    testing::RefuseThreads threads;
    threads.refuse();
    // The DID is entered before the thread is started, so a refused start has to take it out again
    // before the error passes through `dress` to the caller.
    EXPECT_THROW(atproto::dress(net.h.app(), session_of("did:plc:abc")), std::system_error);
    threads.allow();
    EXPECT_TRUE(net.atp()->profiles.fetching.empty());
    // The next dressing starts the read.
    atproto::dress(net.h.app(), session_of("did:plc:abc"));
    net.h.shell().join_tasks();
    // The clock has not moved since the refusal, so this read also shows that a task that could
    // not start is not held back for 120 s like a failed read.
    EXPECT_EQ(net.reads(), std::vector<std::string>{"GET /plc/did:plc:abc"});
  }
}

}  // namespace
}  // namespace vemlo::menubar
