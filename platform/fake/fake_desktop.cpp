/*
 * Plays the desktop for tests: requests are recorded on the shell, and their outcome is what the
 * test set beforehand or, for a reveal, answers later. The lists and stored texts are shared under
 * mu_.
 */
#include "fake_desktop.hpp"

#include "fake_shell.hpp"

namespace platform::fake {

support::Status FakeDesktop::open_url(const std::string& url) {
  shell_.record("open_url " + url);
  // Refused links never reach the configured failure and do not show up in opened().
  if (!is_outside_link(url)) return support::error("only web and mail links are opened");
  std::lock_guard lock(mu_);
  if (open_fails_) return support::error(*open_fails_);
  opened_.push_back(url);
  return {};
}

void FakeDesktop::set_open_fails(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  open_fails_ = std::move(error);
}

std::vector<std::string> FakeDesktop::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

void FakeDesktop::reveal_folder(const std::string& path, std::function<void(bool)> done) {
  shell_.record("reveal_folder " + path);
  std::lock_guard lock(mu_);
  reveals_.push_back(std::move(done));
}

std::size_t FakeDesktop::pending_reveals() const {
  std::lock_guard lock(mu_);
  return reveals_.size();
}

bool FakeDesktop::answer_reveal(bool shown) {
  // The callback leaves the queue under the lock but is posted after it is freed. The result is
  // post's own, so false can also mean that posting failed.
  std::function<void(bool)> done;
  {
    std::lock_guard lock(mu_);
    if (reveals_.empty()) return false;
    done = std::move(reveals_.front());
    reveals_.pop_front();
  }
  return shell_.post([done = std::move(done), shown] { done(shown); });
}

bool FakeDesktop::write_clipboard(const std::string& text) {
  shell_.record("write_clipboard " + text);
  std::lock_guard lock(mu_);
  // Cleared before the refusal, so a refused write leaves no text instead of the old one.
  clipboard_.reset();
  if (clipboard_refuses_) return false;
  clipboard_ = text;
  return true;
}

std::optional<std::string> FakeDesktop::clipboard() const {
  std::lock_guard lock(mu_);
  return clipboard_;
}

}  // namespace platform::fake
