/*
 * Checks a link's scheme against a short list, then starts the opener program with the link as its
 * one argument.
 */
#include "opener.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/desktop.hpp"
#include "support/process.hpp"

namespace platform {

bool is_outside_link(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += char(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

support::Status open_with(const std::string& program, const Environment& environment, const std::string& url) {
  // Checked before the lookup, so a refused link starts nothing.
  if (!is_outside_link(url)) return support::error("only web and mail links are opened");
  auto found = environment.find_program(program);
  if (!found) return support::error(std::strerror(ENOENT));
  auto child = support::process::spawn({*found, {url}});
  if (!child) return support::error(child.error());
  support::process::reap(*child);
  return {};
}

}  // namespace platform
