// What the launch side of the single-instance guard and the first instance's listener share.
#pragma once

#include <chrono>
#include <string>

namespace platform::single_instance::internal {

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline` for poll: 0 once it has passed, at most a minute.
int millis_left(Clock::time_point deadline);

// Whether `path` still names the file open at `fd`. The open descriptor keeps that file's inode from
// being reused, so a match cannot be a newer file that happens to get the same number.
bool same_file(int fd, const std::string& path);

// Takes the exclusive lock on `fd`, retrying until `deadline`; on failure `error` says why.
bool lock_within(int fd, const std::string& path, Clock::time_point deadline, std::string& error);

// Whether the peer of the connected socket `fd` runs as our user.
bool peer_is_us(int fd);

}  // namespace platform::single_instance::internal
