// The program as vemlo-desktop assembles it, plus one thing: once the panel page has reported its
// first frame and the warm-up is over, a thread times the page's command round trips (page ->
// native -> page) in the panel itself, through bench/roundtrip.js. It prints "program ready"
// after the script's warm-up, then one batch per "go" line on standard input, each as
// "program batch <microseconds per call>", and ends at "end" or the end of its input.
//
//   bench-roundtrip ROUNDTRIP_JS [--background]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "gtk_testing.hpp"
#include "program.hpp"

using namespace std::chrono_literals;

namespace {

std::atomic<bool> panel_ready{false};

// A main-thread command that reads a mirrored record: the commonest call the panel makes.
constexpr const char* kCall = "() => window.__VEMLO_SHELL__.invoke('daemon_health')";

void measure(platform::App app, std::string script) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!panel_ready && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (!panel_ready) {
    std::fprintf(stderr, "the panel page never reported its first frame\n");
    std::_Exit(3);
  }
  std::this_thread::sleep_for(6s);  // past the 5 s warm-up, the first ticks mirrored
  std::string ready = platform::gtk::testing::evaluate(
      app, "panel",
      std::string("(async () => { ") + script + "\nwindow.__roundTrip = { roundTripBatch, call: " + kCall +
          " };\nawait warmUp(window.__roundTrip.call);\nreturn 'ready'; })()");
  if (ready != "ready") {
    std::fprintf(stderr, "the round-trip script failed: %s\n", ready.c_str());
    std::_Exit(4);
  }
  std::printf("program ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line) && line == "go") {
    std::string us = platform::gtk::testing::evaluate(
        app, "panel", "window.__roundTrip.roundTripBatch(window.__roundTrip.call).then(String)");
    std::printf("program batch %s\n", us.c_str());
    std::fflush(stdout);
  }
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_program(argc, argv, "usage: bench-roundtrip ROUNDTRIP_JS [--background]", measure,
                            [](const platform::Invocation& call) {
                              if (call.command == "panel_ready") panel_ready = true;
                            });
}
