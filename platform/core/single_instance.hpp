// The single-instance guard: a Unix-domain socket at a well-known path. A second launch hands its
// working folder and arguments to the first and ends; the first listens for such hand-overs.
// The socket is bound under a lock file so two launches at once cannot both become first; it is
// mode 0600, trusted only when owned by our user, and the peer's user is checked both ways.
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

// The listening socket of a first instance.
class Listener {
 public:
  explicit Listener(int fd, std::string path);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Serves hand-overs on a thread of its own for the life of the process.
  void serve(std::function<void(Handover)> on_handover);
  // One connection: peer checked, at most 64 KiB, at most 1 s. Exposed for tests.
  static std::optional<Handover> read_one(int connection);

  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};

enum class Outcome { First, HandedOver, Unguarded };

struct Acquired {
  Outcome outcome;
  std::unique_ptr<Listener> listener;  // set when First
};

// Hands over to a running first instance, or becomes the first. Diagnostics go to stderr.
Acquired acquire(const std::string& socket_path, std::string_view cwd, const std::vector<std::string>& args);

}  // namespace platform::single_instance
