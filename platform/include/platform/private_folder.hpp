// A folder of ours that nobody else can reach into or swap: the data folder, the lid marker's
// folder, the autostart entry's folder. Plain POSIX, no toolkit: the program and both backends use
// it alike.
#pragma once

#include <string>

#include "support/result.hpp"

namespace platform {

// Makes `path` (absolute) a private folder of ours, or says why it cannot be:
// - missing folders on the way are made, 0700;
// - on the way, an entry inside a folder that others may write (like /tmp) must belong to us or to
//   root, else someone else could have put it there and could swap what lies under it;
// - the folder itself is made if missing and never taken through a link: it is opened without
//   following one, must belong to our effective user, and loses all group and other access on the
//   open descriptor (0755 becomes 0700; a folder the user made 0500 stays 0500).
// The error names the path and why. Nothing may be written into a refused folder. Any thread.
support::Status private_folder(const std::string& path);

}  // namespace platform
