// The event-stream parser, fed the same bytes whole, in chunks the input chooses and byte by byte:
// the events and whether the stream failed must not depend on where the chunks were cut.
//
// Input: one byte choosing the block cap (small caps reach the cap's edges), one byte giving the
// number of cuts, one byte per cut giving that chunk's length; the rest is the stream.
#include <vector>

#include "check.hpp"
#include "support/event_stream.hpp"

using namespace support::event_stream;

namespace {

struct Fed {
  std::vector<Event> events;
  bool failed = false;
};

Fed feed(std::size_t cap, const std::vector<std::string_view>& chunks) {
  Parser parser(cap);
  Fed out;
  for (std::string_view chunk : chunks) {
    if (!parser.feed(chunk, [&](Event e) { out.events.push_back(std::move(e)); })) {
      out.failed = true;
      // Once failed, it stays failed and delivers nothing more.
      fuzz::check(!parser.feed("\n\ndata: x\n\n", [](Event) { fuzz::check(false, "no event after failing"); }),
                  "a failed stream stays failed");
      break;
    }
  }
  return out;
}

bool same(const Fed& a, const Fed& b) {
  if (a.failed != b.failed || a.events.size() != b.events.size()) return false;
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    if (a.events[i].event != b.events[i].event || a.events[i].data != b.events[i].data) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cap = data[0] < 128 ? data[0] + 1 : std::size_t{1} << 20;
  const std::size_t cuts = data[1] % 16;
  if (size < 2 + cuts) return 0;
  std::vector<std::size_t> lengths(data + 2, data + 2 + cuts);
  const std::string_view stream = fuzz::bytes(data + 2 + cuts, size - 2 - cuts);

  const Fed whole = feed(cap, {stream});
  for (const Event& e : whole.events) {
    fuzz::check(e.event || !e.data.empty(), "an event has a name or data");
    if (e.event) fuzz::check(e.event->find('\n') == std::string::npos, "a name is one line");
    for (const auto& line : e.data) fuzz::check(line.find('\n') == std::string::npos, "a data line is one line");
  }

  std::vector<std::string_view> chunks;
  std::string_view rest = stream;
  for (std::size_t length : lengths) {
    chunks.push_back(rest.substr(0, length));
    rest.remove_prefix(std::min(length, rest.size()));
  }
  chunks.push_back(rest);
  fuzz::check(same(feed(cap, chunks), whole), "chunks cut anywhere give the events of the whole stream");

  std::vector<std::string_view> bytewise;
  for (std::size_t i = 0; i < stream.size(); ++i) bytewise.push_back(stream.substr(i, 1));
  fuzz::check(same(feed(cap, bytewise), whole), "byte by byte gives the events of the whole stream");
  return 0;
}
