// The watch loop's cost per tick with the daemon up and nothing changing: the loop's own thread's
// CPU time (the daemon stand-in runs on other threads and is not counted).
//
//   bench_tick [ticks]     prints microseconds of CPU per tick
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "menubar/testing/fixture.hpp"
#include "menubar/watch.hpp"

using namespace vemlo::menubar;

static double thread_cpu_us() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 + usage.ru_stime.tv_usec;
}

int main(int argc, char** argv) {
  int ticks = argc > 1 ? std::atoi(argv[1]) : 200;
  vemlo::menubar::testing::Harness h;
  auto& stand_in = h.daemon();
  stand_in.on("/", {.body = "0.9.1"});
  stand_in.on("/v1/kestrun/server/ping", {.status = 200});
  stand_in.on("/config", {.body = R"({"model":{"current":"qwen3-4b"},"llama":{"context_length":8192,"gpu_layers":-1}})"});
  stand_in.on("/v1/kestrun/account/status", {.body = R"({"data":{"id":"did:key:z6Mk","nickname":"me"}})"});
  stand_in.on("/v1/kestrun/atproto/status", {.status = 404});
  stand_in.on("/remote-status", {.body = R"({"running":false,"ticket":null})"});
  stand_in.on("/v1/kestrun/session/list", {.body = R"({"data":[]})"});

  // Warm: connections open, records settled, so the measured ticks change nothing.
  for (int i = 0; i < 5; ++i) daemon::tick(h.app(), *h.probe, *h.polling);
  h.settle();

  double before = thread_cpu_us();
  for (int i = 0; i < ticks; ++i) daemon::tick(h.app(), *h.probe, *h.polling);
  double spent = thread_cpu_us() - before;
  std::printf("%d ticks, %.1f us CPU per tick, %zu connections\n", ticks, spent / ticks, stand_in.connections());
  std::fflush(stdout);
  std::_Exit(0);
}
