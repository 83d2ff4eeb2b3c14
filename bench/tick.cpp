// The watch loop's cost per tick with the daemon up and nothing changing: the loop's own thread's
// CPU time (the daemon stand-in runs on other threads and is not counted).
//
//   bench_tick [ticks]     prints microseconds of CPU per tick
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "fake_shell.hpp"
#include "loopback_server.hpp"
#include "menubar/account.hpp"
#include "menubar/atproto.hpp"
#include "menubar/awake.hpp"
#include "menubar/daemon.hpp"
#include "menubar/inference.hpp"
#include "menubar/link.hpp"
#include "menubar/panel.hpp"
#include "menubar/remote.hpp"
#include "menubar/sessions.hpp"
#include "menubar/tray.hpp"
#include "platform/builder.hpp"

using namespace vemlo::menubar;

static double thread_cpu_us() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 + usage.ru_stime.tv_usec;
}

int main(int argc, char** argv) {
  int ticks = argc > 1 ? std::atoi(argv[1]) : 200;
  support::loopback::Server daemon;
  daemon.on("/", {.body = "0.9.1"});
  daemon.on("/v1/kestrun/server/ping", {.status = 200});
  daemon.on("/config", {.body = R"({"model":{"current":"qwen3-4b"},"llama":{"context_length":8192,"gpu_layers":-1}})"});
  daemon.on("/v1/kestrun/account/status", {.body = R"({"data":{"id":"did:key:z6Mk","nickname":"me"}})"});
  daemon.on("/v1/kestrun/atproto/status", {.status = 404});
  daemon.on("/remote-status", {.body = R"({"running":false,"ticket":null})"});
  daemon.on("/v1/kestrun/session/list", {.body = R"({"data":[]})"});

  std::string program = "bench";
  char* args[] = {program.data()};
  platform::Builder builder(1, args);
  auto app = builder.build(platform::AppConfig{}).value();
  platform::fake::of(app).adopt_main_thread();
  Link link = Link::defaults();
  link.base = daemon.url();
  app.manage(std::make_shared<Link>(link));
  (void)panel::init(app);
  (void)tray::init(app);
  app.manage(std::make_shared<inference::Inference>());
  app.manage(std::make_shared<account::Account>());
  app.manage(std::make_shared<atproto::Atproto>());
  app.manage(std::make_shared<sessions::Sessions>());
  app.manage(std::make_shared<remote::Remote>());
  awake::init(app);
  app.manage(std::make_shared<daemon::Daemon>());

  auto probe = support::http::Client::build({.timeout = link.probe_limit}).value();
  auto polling = support::http::Client::build({.timeout = link.poll_limit}).value();
  for (int i = 0; i < 5; ++i) daemon::tick(app, probe, polling);  // warm: connections open, records settled
  platform::fake::of(app).drain();

  double before = thread_cpu_us();
  for (int i = 0; i < ticks; ++i) daemon::tick(app, probe, polling);
  double spent = thread_cpu_us() - before;
  std::printf("%d ticks, %.1f us CPU per tick, %zu connections\n", ticks, spent / ticks, daemon.connections());
  std::fflush(stdout);
  std::_Exit(0);
}
