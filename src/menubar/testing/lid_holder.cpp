// vemlo-lid-holder FAKES MARKER REPORT [--grandchild]: a stand-in for the program, for the tests
// that kill it. It takes a lid hold against the fake programs in FAKES with its marker at MARKER,
// writes the guard's pid (and the grandchild's) to REPORT, then waits to be killed.
//
// The grandchild is started the plain way, fork and exec with nothing closed, as a library or a
// toolkit of ours might: only close-on-exec keeps the guard's pipe out of it, and if the pipe
// leaked the guard would never see it close while the grandchild lives.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "menubar/lid.hpp"
#include "menubar/testing/lid_fakes.hpp"

namespace lid = vemlo::menubar::lid;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: vemlo-lid-holder FAKES MARKER REPORT [--grandchild]\n", stderr);
    return 2;
  }
  const std::filesystem::path fakes = argv[1];
  const std::filesystem::path report = argv[3];
  const bool grandchild = argc > 4 && std::string(argv[4]) == "--grandchild";

  const lid::System system = lid::fakes::system(fakes);
  lid::Hold hold{.marker_path = std::filesystem::path(argv[2])};
  if (lid::keep(system, hold) != lid::LidState::Held || !hold.guard) return 3;

  pid_t sleeper = 0;
  if (grandchild) {
    sleeper = fork();
    if (sleeper < 0) return 4;
    if (sleeper == 0) {
      char* const args[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
      execv("/bin/sleep", args);
      _exit(127);
    }
  }

  const auto partial = report.string() + ".part";  // the test reads only the finished report
  {
    std::ofstream out(partial);
    out << hold.guard->pid << ' ' << sleeper << '\n';
    if (!out.flush()) return 5;
  }
  std::filesystem::rename(partial, report);
  for (;;) pause();
}
