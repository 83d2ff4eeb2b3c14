// Event streams: blocks of lines, each ended by two line feeds in a row; in a block an
// "event:" line names the event and a "data:" line carries one JSON text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace support::event_stream {

struct Event {
  std::string event;  // "" when the block had no "event:" line
  std::string data;   // several "data:" lines are joined with "\n"
};

class Parser {
 public:
  explicit Parser(std::size_t max_block = 1u << 20) : max_block_(max_block) {}

  // Feeds the next chunk; `on_event` gets each complete block in order. Chunks may split lines,
  // a CR LF pair or a UTF-8 character anywhere. A line's trailing CR is dropped; one blank after
  // the colon is dropped. Fails (and stays failed) when a block grows past the cap without ending.
  Status feed(std::string_view chunk, const std::function<void(Event)>& on_event);

 private:
  std::size_t max_block_;
  std::string pending_;
  bool failed_ = false;
};

}  // namespace support::event_stream
