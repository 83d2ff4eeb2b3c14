#pragma once

#include <memory>
#include <optional>
#include <variant>

namespace platform {

struct Ready {};
struct Reopen {};
// `code` is set for the program's own exit (App::exit); unset for the shell's request when the
// last window has closed. `prevent()` refuses the exit.
struct ExitRequested {
  std::optional<int> code;
  std::shared_ptr<bool> prevented = std::make_shared<bool>(false);
  void prevent() const { *prevented = true; }
};
struct Exit {};
struct OtherRunEvent {};

using RunEvent = std::variant<Ready, Reopen, ExitRequested, Exit, OtherRunEvent>;

}  // namespace platform
