/*
 * Feeds text to the event-stream parser and compares the events it hands back with the expected
 * ones. Pieces go through feed_all into a parser the test owns, so one test can go on feeding a
 * parser that has already failed; events_of wraps this for a whole stream under the default cap. A
 * table of streams covers the line rules, a split test cuts one stream at every pair of positions,
 * and the cap tests use a 16-byte limit to try both sides of the boundary.
 */
#include "support/event_stream.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace support::event_stream {

// Found by argument lookup, so they live beside Event.
bool operator==(const Event& a, const Event& b) { return a.event == b.event && a.data == b.data; }
// Shows the event's contents when a comparison fails. An absent name prints as "no event", so it
// can be told from an empty name, which prints as a pair of quotes.
void PrintTo(const Event& e, std::ostream* os) {
  *os << "{" << (e.event ? "\"" + *e.event + "\"" : "no event") << ", [";
  for (const auto& line : e.data) *os << "\"" << line << "\" ";
  *os << "]}";
}

namespace {

// Feeds the pieces in order; the events seen, or the first error.
struct Fed {
  std::vector<Event> events;
  // Empty when every piece was accepted.
  std::string error;
};

// Stops at the first refused piece, so later pieces never reach the parser; events delivered
// before the failure stay in the result.
Fed feed_all(Parser& p, const std::vector<std::string>& pieces) {
  Fed out;
  for (const auto& piece : pieces) {
    const Status s = p.feed(piece, [&](Event e) { out.events.push_back(std::move(e)); });
    if (!s) {
      out.error = s.error();
      break;
    }
  }
  return out;
}

std::vector<Event> events_of(const std::string& stream) {
  Parser p;
  const Fed fed = feed_all(p, {stream});
  // Does not abort on failure, so the caller still gets the events to compare.
  EXPECT_EQ(fed.error, "");
  return fed.events;
}

struct StreamCase {
  const char* name;
  std::string stream;
  std::vector<Event> events;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class EventStreamBlocks : public ::testing::TestWithParam<StreamCase> {};

TEST_P(EventStreamBlocks, ReadAsTheLineRulesSay) { EXPECT_EQ(events_of(GetParam().stream), GetParam().events); }

const std::nullopt_t NONE = std::nullopt;

// Each row's name becomes part of its test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventStreamBlocks,
    ::testing::Values(
        StreamCase{"event_and_data", "event: status\ndata: {\"a\":1}\n\n", {{"status", {"{\"a\":1}"}}}},
        StreamCase{"two_blocks", "event: a\ndata: 1\n\nevent: b\ndata: 2\n\n", {{"a", {"1"}}, {"b", {"2"}}}},
        StreamCase{"data_only", "data: x\n\n", {{NONE, {"x"}}}},
        StreamCase{"event_only", "event: done\n\n", {{"done", {}}}},
        StreamCase{"empty_event_name_is_a_name", "event:\ndata: 1\n\n", {{"", {"1"}}}},
        StreamCase{"data_lines_kept_in_order", "data: a\ndata:\ndata: c\n\n", {{NONE, {"a", "", "c"}}}},
        StreamCase{"no_blank_after_colon", "event:x\ndata:y\n\n", {{"x", {"y"}}}},
        StreamCase{"only_one_blank_dropped", "data:  two\n\n", {{NONE, {" two"}}}},
        StreamCase{"colon_in_value_kept", "data: {\"k\":\"a:b\"}\n\n", {{NONE, {"{\"k\":\"a:b\"}"}}}},
        // A field is written with its colon: a bare word is not one.
        StreamCase{"field_without_colon_ignored", "data\nevent\n\nevent: a\ndata\n\n", {{"a", {}}}},
        StreamCase{"trailing_cr_dropped", "event: a\r\ndata: 1\r\n\n", {{"a", {"1"}}}},
        StreamCase{"last_event_name_wins", "event: a\nevent: b\ndata: 1\n\n", {{"b", {"1"}}}},
        StreamCase{"comments_and_unknown_fields", ": ping\nid: 7\nretry: 10\nevent: a\n:x\ndata: 1\n\n", {{"a", {"1"}}}},
        StreamCase{"other_case_and_leading_blank_ignored", "Event: a\n data: 1\nDATA: 2\ndata: 3\n\n", {{NONE, {"3"}}}},
        StreamCase{"nothing_to_deliver", ": keep-alive\n\nid: 3\n\n\n\n", {}},
        StreamCase{"unfinished_block_waits", "event: a\ndata: 1\n\nevent: b\ndata: 2\n", {{"a", {"1"}}}},
        // Only two line feeds in a row end a block.
        StreamCase{"crlf_blank_line_does_not_end", "data: 1\r\n\r\ndata: 2\n\n", {{NONE, {"1", "2"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventStreamData, JoinedTheUsualWay) {
  // The empty middle line still gets its separators, hence two line feeds in a row.
  EXPECT_EQ((Event{"a", {"x", "", "y"}}).joined(), "x\n\ny");
  EXPECT_EQ((Event{"a", {}}).joined(), "");
}

TEST(EventStreamChunks, SplitAnywhereGiveTheSameEvents) {
  // CR LF pairs and multi-byte characters (é, €, an emoji) that a split can cut in half.
  const std::string stream =
      "event: chunk\r\ndata: {\"text\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}\r\n\n"
      ": comment\n\nevent: done\ndata: {}\n\n";
  const std::vector<Event> want = {{"chunk", {"{\"text\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}"}},
                                   {"done", {"{}"}}};
  // The unsplit stream is checked first, so a failure further down comes from the splitting alone.
  ASSERT_EQ(events_of(stream), want);

  // The bounds include both ends and a == b, so empty pieces are fed too.
  for (std::size_t a = 0; a <= stream.size(); ++a) {
    for (std::size_t b = a; b <= stream.size(); ++b) {
      Parser p;
      const Fed fed = feed_all(p, {stream.substr(0, a), stream.substr(a, b - a), stream.substr(b)});
      ASSERT_EQ(fed.events, want) << "split at " << a << " and " << b;
    }
  }

  // One byte per chunk cuts every separator, CR LF pair and multi-byte character at each point
  // inside it.
  Parser bytewise;
  std::vector<std::string> bytes;
  for (const char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(feed_all(bytewise, bytes).events, want);
}

TEST(EventStreamCap, ABlockUpToTheCapPasses) {
  Parser p(16);
  const std::string block = "data: 0123456789";  // 16 bytes
  // The cap applies to each block, not to the stream: 36 bytes pass through here under a cap of
  // 16.
  const Fed fed = feed_all(p, {block.substr(0, 7), block.substr(7), "\n\n", block, "\n\n"});
  EXPECT_EQ(fed.error, "");
  EXPECT_EQ(fed.events.size(), 2u);
}

TEST(EventStreamCap, ABlockAtTheCapPassesWhereverItsEndIsCut) {
  // The first line feed of the separator is no part of the block, even while the second is still
  // to come.
  const std::string block = "data: 0123456789";  // 16 bytes
  // In the third feed the first piece is 26 bytes, but 9 of them are a finished block. Once those
  // are removed, 17 remain, and leaving out the trailing line feed gives exactly 16, so the cap
  // has to be measured after finished blocks are taken out.
  const std::vector<std::vector<std::string>> feeds = {
      {block + "\n", "\n"}, {block, "\n", "\n"}, {"data: a\n\n" + block + "\n", "\ndata: b\n\n"}};
  for (const auto& pieces : feeds) {
    Parser p(16);
    const Fed fed = feed_all(p, pieces);
    EXPECT_EQ(fed.error, "") << pieces[0];
    EXPECT_FALSE(fed.events.empty()) << pieces[0];
  }
  Parser bytewise(16);
  std::vector<std::string> bytes;
  for (const char c : block + "\n\n") bytes.emplace_back(1, c);
  const Fed fed = feed_all(bytewise, bytes);
  EXPECT_EQ(fed.error, "");
  EXPECT_EQ(fed.events.size(), 1u);
}

TEST(EventStreamCap, AnUnendedBlockPastTheCapFailsForGood) {
  Parser p(16);
  // The second piece brings the waiting block to exactly 16 bytes and passes; the "x" makes it 17
  // with no separator yet, and that feed fails.
  Fed fed = feed_all(p, {"data: a\n\n", "data: 0123456789", "x"});
  EXPECT_EQ(fed.events.size(), 1u);
  EXPECT_EQ(fed.error, "an event-stream block grew past 16 bytes without ending");

  // Even a good block afterwards is refused: the stream has lost its place.
  fed = feed_all(p, {"\n\ndata: b\n\n"});
  EXPECT_TRUE(fed.events.empty());
  EXPECT_EQ(fed.error, "an event-stream block grew past 16 bytes without ending");
}

TEST(EventStreamCap, AnOversizedBlockInOneChunkFailsAfterTheEventsBeforeIt) {
  Parser p(16);
  // The middle block is 22 bytes and has its separator, so it is refused as a finished block, not
  // as leftover bytes. By then "a" has been delivered, while "c" is never read.
  const Fed fed = feed_all(p, {"data: a\n\ndata: 0123456789abcdef\n\ndata: c\n\n"});
  ASSERT_EQ(fed.events.size(), 1u);
  EXPECT_EQ(fed.events[0].data, std::vector<std::string>{"a"});
  EXPECT_FALSE(fed.error.empty());
}

}  // namespace
}  // namespace support::event_stream
