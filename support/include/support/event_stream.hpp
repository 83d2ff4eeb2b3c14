// Event streams: blocks of lines, each ended by two line feeds in a row; in a block an
// "event:" line names the event and a "data:" line carries one JSON text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace support::event_stream {

struct Event {
  // The last "event:" line's value ("" for an empty one); absent when the block had none.
  std::optional<std::string> event;
  // Each "data:" line's value, in order. Raw bytes: a reader decodes them.
  std::vector<std::string> data;

  // The data the usual way: the lines joined with "\n".
  std::string joined() const;
};

class Parser {
 public:
  explicit Parser(std::size_t max_block = 1u << 20) : max_block_(max_block) {}

  // Feeds the next chunk; `on_event` gets each complete block that has an "event:" or a "data:"
  // line, in order. Chunks may split lines, a CR LF pair or a UTF-8 character anywhere. A line's
  // trailing CR is dropped; a field is a name, a colon and the value, of which one blank after
  // the colon is dropped; lines without a colon, comments and other fields are ignored. Fails (and
  // stays failed) when a block grows past the cap, ended or not.
  Status feed(std::string_view chunk, const std::function<void(Event)>& on_event);

 private:
  std::size_t max_block_;
  std::string pending_;
  bool failed_ = false;
};

}  // namespace support::event_stream
