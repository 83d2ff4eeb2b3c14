// The panel window of the fake backend: it records what the program asks of it, and tests read its
// state. Every port call must come on the main thread; one that does not stops the test program.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/panel_window.hpp"

namespace platform::fake {

class FakeShell;

class FakePanelWindow : public PanelWindow {
 public:
  FakePanelWindow(FakeShell& shell, std::string label, Rect frame)
      : shell_(shell), label_(std::move(label)), frame_(frame) {}

  const std::string& label() const override { return label_; }
  void hide() override;
  bool is_visible() override;
  void order_front_regardless() override;
  void show_and_make_key() override;
  void set_level(std::int64_t level) override;
  void set_alpha(double alpha) override;
  void animate_alpha(double alpha, std::chrono::milliseconds duration) override;
  void set_shadow(bool on) override;
  void set_style_mask(std::uint64_t mask) override;
  void set_collection_behaviour(std::uint64_t behaviour) override;
  void set_transparent(bool on) override;
  void set_corner_radius(double radius) override;
  Rect frame() override;
  void set_frame(const Rect& frame, bool redisplay) override;

  // What the program asked, in order ("hide", "set_alpha 0", "set_frame 10 20 380 170", ...).
  std::vector<std::string> calls() const;
  void clear_calls();
  bool visible() const;
  bool key() const;  // shown with the keyboard
  double alpha() const;  // an animation's target counts at once
  std::int64_t level() const;
  bool shadow() const;
  bool transparent() const;
  double corner_radius() const;
  std::uint64_t style_mask() const;
  std::uint64_t behaviour() const;
  // A frame set by someone else (a window manager, a test).
  void place(const Rect& frame);

 private:
  void on_main(const char* call) const;
  void record(std::string call);

  FakeShell& shell_;
  std::string label_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  bool visible_ = false, key_ = false, shadow_ = false, transparent_ = false;
  double alpha_ = 1, radius_ = 0;
  std::int64_t level_ = 0;
  std::uint64_t style_ = 0, behaviour_ = 0;
  Rect frame_;
};

class FakePanels : public PanelConverter {
 public:
  explicit FakePanels(FakeShell& shell) : shell_(shell) {}

  support::Result<std::shared_ptr<PanelWindow>> convert(const std::string& label) override;
  std::shared_ptr<PanelWindow> find(const std::string& label) override;

  // The fake panel under `label`; null when none was converted.
  std::shared_ptr<FakePanelWindow> panel(const std::string& label) const;
  int conversions() const;
  // Every later conversion fails with this reason (after the program's prefix).
  void set_fails(std::optional<std::string> reason);

 private:
  FakeShell& shell_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<FakePanelWindow>> panels_;
  int conversions_ = 0;
  std::optional<std::string> fails_;
};

}  // namespace platform::fake
