#include "window.hpp"

#include <mutex>

namespace vemlo::window {

namespace {

// Set once at start-up, read from any thread afterwards.
std::mutex statics_mu;
std::optional<double> TEXT_SCALE;
std::optional<std::string> PROBLEM;
std::mutex shown_mu;
std::vector<std::optional<std::string>> SHOWN;

}  // namespace

double text_scale() {
  std::lock_guard lock(statics_mu);
  return TEXT_SCALE.value_or(1.0);
}

std::optional<std::string> problem() {
  std::lock_guard lock(statics_mu);
  return PROBLEM;
}

void init(std::optional<std::string> text) {
  std::lock_guard lock(statics_mu);
  if (!TEXT_SCALE) TEXT_SCALE = 1.0;
  if (text && !PROBLEM) PROBLEM = std::move(text);
}

void show(const platform::App&, std::optional<std::string> route) {
  std::lock_guard lock(shown_mu);
  SHOWN.push_back(std::move(route));
}

std::vector<std::optional<std::string>> shown() {
  std::lock_guard lock(shown_mu);
  return SHOWN;
}

}  // namespace vemlo::window
