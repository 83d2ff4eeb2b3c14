// vemlo-crash-holder FAKES MARKER REPORT KEEP_AWAKE: a stand-in for the program while Stay Awake
// runs, for the crash tests that SIGKILL it. It starts the keep-awake child the way the power pass
// does (its arguments, watching our pid) and takes a lid hold against the fake programs in FAKES
// with its marker at MARKER, writes "GUARD CHILD" to REPORT, then waits to be killed. The child
// finds logind on the bus named by DBUS_SYSTEM_BUS_ADDRESS, which it inherits.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "menubar/awake.hpp"
#include "menubar/lid.hpp"
#include "menubar/testing/lid_fakes.hpp"

namespace awake = vemlo::menubar::awake;
namespace lid = vemlo::menubar::lid;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: vemlo-crash-holder FAKES MARKER REPORT KEEP_AWAKE\n", stderr);
    return 2;
  }
  const std::filesystem::path report = argv[3];

  // An open-ended session, as "Keep awake" without a limit starts it.
  const awake::AwakeSession session{.since_ms = 0};
  auto child =
      support::process::spawn({argv[4], awake::caffeinate_args(session, 0, getpid()), support::process::Stdio::Null});
  if (!child) return 3;

  const lid::System system = lid::fakes::system(argv[1]);
  lid::Hold hold{.marker_path = std::filesystem::path(argv[2])};
  if (lid::keep(system, hold) != lid::LidState::Held || !hold.guard) return 4;

  const auto partial = report.string() + ".part";  // the test reads only the finished report
  {
    std::ofstream out(partial);
    out << hold.guard->pid << ' ' << child->pid << '\n';
    if (!out.flush()) return 5;
  }
  std::filesystem::rename(partial, report);
  for (;;) pause();
}
