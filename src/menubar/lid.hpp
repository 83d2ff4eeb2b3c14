// The power worker's wake channel: whoever changes something Stay Awake depends on sends one
// unit message; the worker folds the wakes queued during a pass into its next pass.
#pragma once

#include <atomic>
#include <functional>

namespace vemlo::menubar::lid {

class Wake {
 public:
  // Sets the sending end, once; later calls are refused.
  bool set(std::function<void()> sender);
  // Sends one unit message when the channel is set; nothing waits for the worker.
  void send() const;

 private:
  std::atomic<std::function<void()>*> sender_{nullptr};
};

extern Wake WAKE;

}  // namespace vemlo::menubar::lid
