/*
 * Merges a missing service, a failed query and a plain no into false.
 */
#include "login.hpp"

namespace vemlo::login {

bool enabled(const platform::App& app) {
  auto* service = app.autostart();
  if (!service) return false;
  auto answer = service->is_enabled();
  return answer && *answer;
}

}  // namespace vemlo::login
