/*
 * Completes the configured content security policy with the script digests for one page, and
 * decides which windows may use an operation.
 */
#include <algorithm>

#include "platform/config.hpp"

namespace platform {

std::string page_policy(const AppConfig& config, std::string_view page_path) {
  std::string sources;
  for (const auto& digest : config.script_digests) sources += " " + digest;
  for (const auto& [page, digests] : config.inline_digests) {
    if (page != page_path) continue;
    for (const auto& digest : digests) sources += " " + digest;
  }
  std::string policy = config.csp;
  const std::string directive = "script-src";
  auto at = policy.find(directive);
  if (at == std::string::npos) return policy;
  auto end = policy.find(';', at);
  // Inserting before the semicolon keeps the digests inside script-src; without one the directive
  // runs to the end of the policy, so they are appended.
  policy.insert(end == std::string::npos ? policy.size() : end, sources);
  return policy;
}

bool allowed(const AppConfig& config, std::string_view operation, std::string_view label) {
  for (const auto& permission : config.permissions) {
    if (permission.operation != operation) continue;
    // The first entry for the operation decides, and an operation without an entry is refused.
    return std::find(permission.windows.begin(), permission.windows.end(), label) != permission.windows.end();
  }
  return false;
}

}  // namespace platform
