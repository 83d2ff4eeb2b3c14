// The single-instance guard: a Unix-domain socket at a well-known path. A second launch hands its
// working folder and arguments to the first and ends; the first listens for such hand-overs.
// The socket lives in the user's runtime folder when there is a usable one, so nobody else can put
// anything at its path; the /tmp path is only the fallback. It is bound under a lock file so two
// launches at once cannot both become first; it is mode 0600, trusted only when owned by our user,
// and the peer's user is checked both ways.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::single_instance {

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
};

// Working folder (UTF-8, invalid sequences replaced), two NUL bytes, the arguments joined by NUL.
std::string encode(std::string_view cwd, const std::vector<std::string>& args);
// Splits at the first pair of NUL bytes; nullopt when there is none.
std::optional<Handover> decode(std::string_view bytes);

// "<folder>/" + identifier with "." and "-" as "_" + "_si.sock". The folder is `runtime_dir` (the
// value of XDG_RUNTIME_DIR) when it is an absolute path to a folder of our user that group and
// others cannot reach, else "/tmp"; a runtime folder that is set but unusable is reported on stderr.
std::string socket_path(std::string_view identifier, const std::optional<std::string>& runtime_dir);

// The listening socket of a first instance, with the socket file and lock file it made.
class Listener {
 public:
  // Takes `fd`, listening at `socket_path`, and descriptors of the socket file and lock file we made
  // (-1 for none): they keep those files from being mistaken for others when we remove them.
  Listener(int fd, std::string socket_path, int socket_file, std::string lock_path, int lock_file);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();  // releases

  // Serves hand-overs on a thread of its own until `release`. Connections are read side by side,
  // each peer-checked, capped at 64 KiB and cut off after 1 s, so an idle one holds up nobody.
  // `on_handover` runs on that thread, in the order the hand-overs complete.
  void serve(std::function<void(Handover)> on_handover);

  // Stops listening and, under the lock, removes the socket file and lock file if they are still
  // the ones we made. Idempotent; callable from any thread while serving (a hand-over being delivered
  // at that moment may still reach the callback).
  void release();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

enum class Outcome { First, HandedOver, Unguarded };

struct Acquired {
  Outcome outcome;
  std::unique_ptr<Listener> listener;  // set when First
};

// Hands over to a running first instance, or becomes the first. Connecting and writing to a running
// instance each have a time limit. A problem is reported as one line on stderr that says what the
// launch does next.
Acquired acquire(const std::string& socket_path, std::string_view cwd, const std::vector<std::string>& args);

}  // namespace platform::single_instance
