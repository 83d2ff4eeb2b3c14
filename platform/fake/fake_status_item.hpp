// The status item of the fake backend: it records what the program asks of it, and tests click it
// and choose menu entries. Every port call must come on the main thread; one that does not stops
// the test program.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/status_item.hpp"

namespace platform::fake {

class FakeShell;

class FakeStatusItem : public StatusItem {
 public:
  explicit FakeStatusItem(FakeShell& shell) : shell_(shell) {}

  // Takes a PNG (its signature and more) or SVG text ("<svg" somewhere in it), as the real toolkit
  // takes readable images only.
  support::Status show(std::span<const unsigned char> icon, StatusItemEvents events) override;
  void set_alpha(double alpha) override;
  void set_highlighted(bool on) override;
  std::optional<Rect> frame() override;
  void pop_up(std::vector<MenuEntry> entries) override;
  void set_menu(std::vector<MenuEntry> entries) override;

  bool shown() const;
  double alpha() const;
  bool highlighted() const;
  // The entries of the last menu popped up, and how many menus were.
  std::vector<MenuEntry> menu() const;
  int pop_ups() const;
  // The menu last given for trays that show it themselves.
  std::vector<MenuEntry> offered_menu() const;
  // Where the tray holds the item; nullopt as without a tray. 24 x 24 at the top right of the
  // fake's screen until set.
  void set_frame(std::optional<Rect> frame);
  // Every later icon is refused, as bytes the toolkit cannot read are.
  void refuse_icons() { refuse_ = true; }

  // Driving (main thread): the clicks, as the toolkit reports them.
  void press();
  void release();
  void right_click();
  // Runs the entry titled `title` of the last menu; false when there is none.
  bool choose(const std::string& title);

 private:
  void on_main(const char* call) const;
  void fire(std::function<void()> StatusItemEvents::*event);

  FakeShell& shell_;
  mutable std::mutex mu_;
  bool shown_ = false;
  bool refuse_ = false;
  double alpha_ = 1;
  bool highlighted_ = false;
  StatusItemEvents events_;
  std::vector<MenuEntry> menu_;
  std::vector<MenuEntry> offered_;
  int pop_ups_ = 0;
  std::optional<Rect> frame_ = Rect{1500, 976, 24, 24};
};

}  // namespace platform::fake
