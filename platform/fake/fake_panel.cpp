/*
 * Plays native panels and the converter that makes them from shell windows. A PanelWindow call
 * passes require_main first; one that changes the panel then records a line and stores the new
 * state under a single lock, so tests can check both the order of calls and their result. The
 * plain readers for tests take the lock but skip the thread check.
 */
#include "fake_panel.hpp"

#include <sstream>

#include "fake_shell.hpp"

namespace platform::fake {

namespace {

// Stream formatting keeps the recorded lines short: 1.0 gives "1" and 0.5 gives "0.5", where
// std::to_string would give "1.000000". It keeps six significant digits.
std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

// Called before mu_ is taken, so the check runs without the panel's lock.
void FakePanelWindow::on_main(const char* call) const { require_main(shell_, call); }

// Takes no lock itself; its callers already hold mu_.
void FakePanelWindow::record(std::string call) { calls_.push_back(std::move(call)); }

void FakePanelWindow::hide() {
  on_main("PanelWindow::hide");
  std::lock_guard lock(mu_);
  record("hide");
  // A hidden panel cannot stay key, so both flags fall together.
  visible_ = key_ = false;
}

// Leaves no line in the call list; only calls that change the panel do.
bool FakePanelWindow::is_visible() {
  on_main("PanelWindow::is_visible");
  std::lock_guard lock(mu_);
  return visible_;
}

void FakePanelWindow::order_front_regardless() {
  on_main("PanelWindow::order_front_regardless");
  std::lock_guard lock(mu_);
  record("order_front_regardless");
  // key_ stays as it was, which is the difference from show_and_make_key.
  visible_ = true;
}

void FakePanelWindow::show_and_make_key() {
  on_main("PanelWindow::show_and_make_key");
  std::lock_guard lock(mu_);
  record("show_and_make_key");
  visible_ = key_ = true;
}

void FakePanelWindow::set_level(std::int64_t level) {
  on_main("PanelWindow::set_level");
  std::lock_guard lock(mu_);
  record("set_level " + std::to_string(level));
  level_ = level;
}

void FakePanelWindow::set_alpha(double alpha) {
  on_main("PanelWindow::set_alpha");
  std::lock_guard lock(mu_);
  record("set_alpha " + number(alpha));
  alpha_ = alpha;
}

void FakePanelWindow::animate_alpha(double alpha, std::chrono::milliseconds duration) {
  on_main("PanelWindow::animate_alpha");
  std::lock_guard lock(mu_);
  record("animate_alpha " + number(alpha) + " " + std::to_string(duration.count()) + "ms");
  // The final value is stored at once and no time passes; the duration appears only in the record,
  // as in "animate_alpha 0 150ms".
  alpha_ = alpha;
}

void FakePanelWindow::set_shadow(bool on) {
  on_main("PanelWindow::set_shadow");
  std::lock_guard lock(mu_);
  record(std::string("set_shadow ") + (on ? "on" : "off"));
  shadow_ = on;
}

void FakePanelWindow::set_style_mask(std::uint64_t mask) {
  on_main("PanelWindow::set_style_mask");
  std::lock_guard lock(mu_);
  record("set_style_mask " + std::to_string(mask));
  style_ = mask;
}

void FakePanelWindow::set_collection_behaviour(std::uint64_t behaviour) {
  on_main("PanelWindow::set_collection_behaviour");
  std::lock_guard lock(mu_);
  record("set_collection_behaviour " + std::to_string(behaviour));
  behaviour_ = behaviour;
}

void FakePanelWindow::set_transparent(bool on) {
  on_main("PanelWindow::set_transparent");
  std::lock_guard lock(mu_);
  record(std::string("set_transparent ") + (on ? "on" : "off"));
  transparent_ = on;
}

void FakePanelWindow::set_corner_radius(double radius) {
  on_main("PanelWindow::set_corner_radius");
  std::lock_guard lock(mu_);
  record("set_corner_radius " + number(radius));
  radius_ = radius;
}

Rect FakePanelWindow::frame() {
  on_main("PanelWindow::frame");
  std::lock_guard lock(mu_);
  return frame_;
}

void FakePanelWindow::set_frame(const Rect& frame, bool redisplay) {
  on_main("PanelWindow::set_frame");
  std::lock_guard lock(mu_);
  // A typical line is "set_frame 100 100 320 48 redisplay". The flag changes nothing but this
  // text.
  record("set_frame " + number(frame.x) + " " + number(frame.y) + " " + number(frame.width) + " " +
         number(frame.height) + (redisplay ? " redisplay" : ""));
  frame_ = frame;
}

// Returns a copy, so a test can walk through it while further calls are recorded.
std::vector<std::string> FakePanelWindow::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakePanelWindow::clear_calls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

bool FakePanelWindow::visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}

bool FakePanelWindow::key() const {
  std::lock_guard lock(mu_);
  return key_;
}

double FakePanelWindow::alpha() const {
  std::lock_guard lock(mu_);
  return alpha_;
}

std::int64_t FakePanelWindow::level() const {
  std::lock_guard lock(mu_);
  return level_;
}

bool FakePanelWindow::shadow() const {
  std::lock_guard lock(mu_);
  return shadow_;
}

bool FakePanelWindow::transparent() const {
  std::lock_guard lock(mu_);
  return transparent_;
}

double FakePanelWindow::corner_radius() const {
  std::lock_guard lock(mu_);
  return radius_;
}

std::uint64_t FakePanelWindow::style_mask() const {
  std::lock_guard lock(mu_);
  return style_;
}

std::uint64_t FakePanelWindow::behaviour() const {
  std::lock_guard lock(mu_);
  return behaviour_;
}

// Moves the panel without a recorded call or a thread check, so a test can change the frame that
// frame() reports next and keep the call list clean.
void FakePanelWindow::place(const Rect& frame) {
  std::lock_guard lock(mu_);
  frame_ = frame;
}

// --- converter ---

support::Result<std::shared_ptr<PanelWindow>> FakePanels::convert(const std::string& label) {
  require_main(shell_, "PanelConverter::convert");
  // Looked up before mu_ is taken, so the shell is not called with this lock held.
  auto window = shell_.window(label);
  std::lock_guard lock(mu_);
  // Counts attempts, including those that fail below.
  ++conversions_;
  // A failure set by the test wins over a missing window.
  if (fails_) return support::error("Failed to get NSWindow: " + *fails_);
  if (!window) return support::error("Failed to get NSWindow: no window labelled " + label);
  // The panel starts at 100, 100 with the size from the window's configuration.
  auto panel = std::make_shared<FakePanelWindow>(
      shell_, label, Rect{100, 100, window->config.width, window->config.height});
  // Converting a label again replaces its entry; the earlier panel lives on only while someone
  // still holds it.
  panels_[label] = panel;
  return std::shared_ptr<PanelWindow>(panel);
}

// Gives the same object as panel(), seen through the interface, or null for a label that was never
// converted.
std::shared_ptr<PanelWindow> FakePanels::find(const std::string& label) { return panel(label); }

std::shared_ptr<FakePanelWindow> FakePanels::panel(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = panels_.find(label);
  return it == panels_.end() ? nullptr : it->second;
}

int FakePanels::conversions() const {
  std::lock_guard lock(mu_);
  return conversions_;
}

// Holds for each later conversion until nullopt clears it.
void FakePanels::set_fails(std::optional<std::string> reason) {
  std::lock_guard lock(mu_);
  fails_ = std::move(reason);
}

}  // namespace platform::fake
