#include "menubar/lid.hpp"

namespace vemlo::menubar::lid {

Wake WAKE;

bool Wake::set(std::function<void()> sender) {
  auto* fresh = new std::function<void()>(std::move(sender));
  std::function<void()>* none = nullptr;
  if (sender_.compare_exchange_strong(none, fresh)) return true;
  delete fresh;
  return false;
}

void Wake::send() const {
  if (auto* sender = sender_.load()) (*sender)();
}

}  // namespace vemlo::menubar::lid
