// The program as vemlo-desktop assembles it, plus one thing: once the chat window's composer is
// there, a thread plays the user of the chat page, through bench/stream-send.js. It prints
// "program ready", then answers each line of standard input:
//   "go TEXT"  types TEXT into the composer, sends it with Enter and waits for the reply's end:
//              "program reply {"ms", "chars", "state", "replies"}" (the script's answer)
// and ends at "end" or the end of its input.
//
//   bench-stream SEND_JS [program arguments]
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "gtk_testing.hpp"
#include "program.hpp"
#include "support/json.hpp"
#include "window.hpp"

using namespace std::chrono_literals;

namespace {

// A reply can stream for a long while; the script gives up on its own before this.
constexpr auto kReplyLimit = 200s;

std::string evaluate(const platform::App& app, const std::string& expression) {
  return platform::gtk::testing::evaluate(app, vemlo::window::LABEL, expression, kReplyLimit);
}

void drive(platform::App app, std::string script) {
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (evaluate(app, "document.querySelector('textarea[aria-label=\"Message\"]') ? 'yes' : 'no'") != "yes") {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the chat page never showed its composer\n");
      std::_Exit(3);
    }
    std::this_thread::sleep_for(100ms);
  }
  std::printf("program ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("go ", 0) == 0) {
      // The prompt reaches the page as a JSON string: whatever it holds stays text.
      std::string prompt = support::json::Json(line.substr(3)).dump();
      std::string answer = evaluate(app, "(async () => {\n" + script + "\nreturn sendPrompt(" + prompt + ");\n})()");
      std::printf("program reply %s\n", answer.c_str());
    } else {
      break;
    }
    std::fflush(stdout);
  }
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_program(argc, argv, "usage: bench-stream SEND_JS [program arguments]", drive);
}
