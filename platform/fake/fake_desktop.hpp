#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace platform::fake {

class FakeShell;

// Records what the program asks of the desktop; a test answers the file manager.
class FakeDesktop : public Desktop {
 public:
  explicit FakeDesktop(FakeShell& shell) : shell_(shell) {}

  support::Status open_url(const std::string& url) override;
  void reveal_folder(const std::string& path, std::function<void(bool shown)> done) override;
  bool write_clipboard(const std::string& text) override;

  std::vector<std::string> opened() const;
  std::optional<std::string> clipboard() const;
  void set_clipboard_refuses(bool refuses) { clipboard_refuses_ = refuses; }
  // The opener's failure, when set: every open_url answers it.
  void set_open_fails(std::optional<std::string> error);
  // The reveals still waiting for the file manager's answer.
  std::size_t pending_reveals() const;
  // The file manager answers the oldest waiting reveal; its `done` runs on the main queue.
  bool answer_reveal(bool shown);

 private:
  FakeShell& shell_;
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::optional<std::string> open_fails_;
  std::optional<std::string> clipboard_;
  std::atomic<bool> clipboard_refuses_{false};
  std::deque<std::function<void(bool)>> reveals_;
};

}  // namespace platform::fake
