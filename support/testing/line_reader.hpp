// A child's output read line by line, each wait with a time limit, for suites that talk to a
// helper process through a pipe.
//
//   #include "line_reader.hpp"                (link vemlo_support_testing)
//   support::testing::LineReader out{fd};
//   auto line = out.next(5s);                 // nothing when no whole line comes in time
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace support::testing {

struct LineReader {
  int fd = -1;
  std::string buffer;

  // The next line without its line feed; nothing if none comes within `limit` or the pipe ends.
  std::optional<std::string> next(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return line;
      }
      // Rounded up: a line that comes within the limit is never missed by a fraction of a millisecond.
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return std::nullopt;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[512];
      const auto n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

}  // namespace support::testing
