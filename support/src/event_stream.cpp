// Blocks are cut only at "\n\n", the daemon's separator; until then the bytes wait in
// `pending_`, so lines, CR LF pairs and UTF-8 characters split across chunks come out whole.
#include "support/event_stream.hpp"

#include <algorithm>

namespace support::event_stream {
namespace {

constexpr std::string_view END = "\n\n";

// Reads one block; false when it has neither an "event:" nor a "data:" line.
bool read_block(std::string_view block, Event& out) {
  bool seen = false;
  while (!block.empty()) {
    const std::size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view{} : block.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ':') continue;  // blank or comment

    // The daemon writes every field with its colon; a bare word is no field of ours.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);

    if (name == "event") {
      out.event.emplace(value);
      seen = true;
    } else if (name == "data") {
      out.data.emplace_back(value);
      seen = true;
    }
  }
  return seen;
}

Status feed_error(std::size_t max_block) {
  return error("an event-stream block grew past " + std::to_string(max_block) +
               " bytes without ending");
}

}  // namespace

std::string Event::joined() const {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += '\n';
    out += data[i];
  }
  return out;
}

Status Parser::feed(std::string_view chunk, const std::function<void(Event)>& on_event) {
  if (failed_) return feed_error(max_block_);

  // A separator may straddle the old and new bytes: look again from the last old byte.
  std::size_t search = pending_.empty() ? 0 : pending_.size() - 1;
  pending_.append(chunk);

  std::size_t start = 0;
  for (;;) {
    const std::size_t end = pending_.find(END, std::max(search, start));
    if (end == std::string::npos) break;
    const std::string_view block(pending_.data() + start, end - start);
    if (block.size() > max_block_) {
      failed_ = true;
      pending_.clear();
      pending_.shrink_to_fit();
      return feed_error(max_block_);
    }
    Event event;
    if (read_block(block, event)) on_event(std::move(event));
    start = end + END.size();
  }
  pending_.erase(0, start);
  // A trailing line feed may be the first half of the separator, which is no part of the block:
  // counting it would refuse a block at the cap only when its end is cut between the two.
  const std::size_t held = pending_.size() - (!pending_.empty() && pending_.back() == '\n' ? 1 : 0);
  if (held > max_block_) {
    failed_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
    return feed_error(max_block_);
  }
  return {};
}

}  // namespace support::event_stream
