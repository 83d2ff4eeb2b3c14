/*
 * Keeps what the program last gave the status item, so that a test can read it and act as the
 * user. The port's methods first check for the main thread through the shell; the test's own reads
 * and set_frame() do not. press(), release(), right_click() and choose() run the program's
 * handlers, copied out under mu_ and called with it free.
 */
#include "fake_status_item.hpp"

#include <string_view>

#include "fake_shell.hpp"

namespace platform::fake {

void FakeStatusItem::on_main(const char* call) const { require_main(shell_, call); }

support::Status FakeStatusItem::show(std::span<const unsigned char> icon, StatusItemEvents events) {
  on_main("StatusItem::show");
  std::string_view text(reinterpret_cast<const char*>(icon.data()), icon.size());
  // The eight signature bytes alone do not make a PNG; something must follow them. Otherwise
  // "<svg" anywhere in the bytes is enough, and an empty icon is refused.
  bool png = text.starts_with("\x89PNG\r\n\x1a\n") && text.size() > 8;
  if (refuse_ || (!png && text.find("<svg") == std::string_view::npos))
    return support::error("not an image the toolkit can read");
  std::lock_guard lock(mu_);
  shown_ = true;
  // Reached with an accepted icon alone, so a failed show() leaves the earlier handlers in place.
  events_ = std::move(events);
  return {};
}

void FakeStatusItem::set_alpha(double alpha) {
  on_main("StatusItem::set_alpha");
  std::lock_guard lock(mu_);
  alpha_ = alpha;
}

void FakeStatusItem::set_highlighted(bool on) {
  on_main("StatusItem::set_highlighted");
  std::lock_guard lock(mu_);
  highlighted_ = on;
}

std::optional<Rect> FakeStatusItem::frame() {
  on_main("StatusItem::frame");
  std::lock_guard lock(mu_);
  return frame_;
}

void FakeStatusItem::pop_up(std::vector<MenuEntry> entries) {
  on_main("StatusItem::pop_up");
  std::lock_guard lock(mu_);
  menu_ = std::move(entries);
  ++pop_ups_;
}

void FakeStatusItem::set_menu(std::vector<MenuEntry> entries) {
  on_main("StatusItem::set_menu");
  std::lock_guard lock(mu_);
  offered_ = std::move(entries);
}

std::vector<MenuEntry> FakeStatusItem::offered_menu() const {
  std::lock_guard lock(mu_);
  return offered_;
}

bool FakeStatusItem::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

double FakeStatusItem::alpha() const {
  std::lock_guard lock(mu_);
  return alpha_;
}

bool FakeStatusItem::highlighted() const {
  std::lock_guard lock(mu_);
  return highlighted_;
}

std::vector<MenuEntry> FakeStatusItem::menu() const {
  std::lock_guard lock(mu_);
  return menu_;
}

int FakeStatusItem::pop_ups() const {
  std::lock_guard lock(mu_);
  return pop_ups_;
}

void FakeStatusItem::set_frame(std::optional<Rect> frame) {
  std::lock_guard lock(mu_);
  frame_ = frame;
}

void FakeStatusItem::fire(std::function<void()> StatusItemEvents::*event) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    handler = events_.*event;
  }
  if (handler) handler();  // outside the lock: the program may call the item back
}

void FakeStatusItem::press() { fire(&StatusItemEvents::pressed); }
void FakeStatusItem::release() { fire(&StatusItemEvents::released); }
void FakeStatusItem::right_click() { fire(&StatusItemEvents::right_clicked); }

bool FakeStatusItem::choose(const std::string& title) {
  std::function<void()> activate;
  {
    std::lock_guard lock(mu_);
    // Searches the menu last popped up, not the one from set_menu(). With duplicate titles the
    // last entry wins, and an entry without a handler answers false just as an unknown title does.
    for (const auto& entry : menu_) {
      if (!entry.separator && entry.title == title) activate = entry.activate;
    }
  }
  if (!activate) return false;
  activate();
  return true;
}

}  // namespace platform::fake
