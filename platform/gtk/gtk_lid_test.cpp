// The lid through logind: a private dbus-daemon stands in for the system bus and
// vemlo-fake-login1 for logind, its lid set by lines on its standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk_lid.hpp"
#include "gtk_power.hpp"
#include "line_reader.hpp"

namespace platform::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child with its stdin and stdout on pipes; killed and reaped when the test is done with it.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    stop();
    for (int fd : {in_, out_})
      if (fd >= 0) close(fd);
  }

  // posix_spawnp's error; 0 when started.
  int start(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    return rc;
  }
  void stop() {
    if (pid_ <= 0) return;  // never kill(-1, ...) nor kill(0, ...)
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The exit status; nothing if it still runs after `limit` or was ended by a signal.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      if (Clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  bool say(const std::string& line) {
    const std::string text = line + "\n";
    return write(in_, text.data(), text.size()) == ssize_t(text.size());
  }
  // The next line of stdout; nothing if none comes within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit) {
    reader_.fd = out_;
    return reader_.next(limit);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  support::testing::LineReader reader_;  // its stdout, a line at a time
};

// A private message bus standing in for the system bus.
struct Bus {
  Child daemon;
  std::string address;
};

void start_bus(Bus& bus) {
  const int rc = bus.daemon.start({"dbus-daemon", "--session", "--nofork", "--print-address"});
  ASSERT_EQ(rc, 0) << "dbus-daemon is missing (install the dbus package): " << std::strerror(rc);
  auto address = bus.daemon.line(10s);
  ASSERT_TRUE(address && !address->empty()) << "dbus-daemon printed no address";
  bus.address = *address;
}

// Runs the default main context until `done` holds or `limit` has passed.
void run_loop(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end && !done()) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
}

class Lid : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_bus(bus_));
    ASSERT_EQ(login1_.start({FAKE_LOGIN1, bus_.address, "--lid"}), 0);
    ASSERT_EQ(login1_.line(10s), "ready") << "the fake logind did not take its name";
  }
  void set_lid(bool closed) {
    ASSERT_TRUE(login1_.say(closed ? "lid 1" : "lid 0"));
    ASSERT_EQ(login1_.line(5s), closed ? "lid\t1" : "lid\t0");
  }
  PowerSources sources() { return {"/nonexistent/power_supply", "/nonexistent/udev/control", bus_.address}; }

  Bus bus_;
  Child login1_;
};

TEST_F(Lid, ReadsLogindsLidClosedFromAnyThread) {
  GtkPower power(sources());
  EXPECT_FALSE(power.lid_closed());
  ASSERT_NO_FATAL_FAILURE(set_lid(true));
  EXPECT_TRUE(power.lid_closed());
  bool elsewhere = false;
  std::thread([&] { elsewhere = power.lid_closed(); }).join();
  EXPECT_TRUE(elsewhere) << "read on another thread";
  ASSERT_NO_FATAL_FAILURE(set_lid(false));
  EXPECT_FALSE(power.lid_closed());
}

TEST_F(Lid, WatchTellsOfEachOpeningAndClosing) {
  GtkPower power(sources());
  int calls = 0;
  ASSERT_TRUE(power.watch_lid([&] { ++calls; }));
  // Another property's change, which comes first, is not the lid's.
  ASSERT_TRUE(login1_.say("idle"));
  ASSERT_EQ(login1_.line(5s), "idle");
  ASSERT_NO_FATAL_FAILURE(set_lid(true));
  run_loop(5s, [&] { return calls >= 1; });
  EXPECT_EQ(calls, 1) << "closing it went unnoticed";
  ASSERT_NO_FATAL_FAILURE(set_lid(false));
  run_loop(5s, [&] { return calls >= 2; });
  EXPECT_EQ(calls, 2) << "opening it went unnoticed";
  run_loop(100ms, [] { return false; });
  EXPECT_EQ(calls, 2);
}

// Sends the PropertiesChanged logind would send, from a connection that is not logind's, and
// returns once the bus has passed it on.
void send_as_someone_else(const std::string& address) {
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  g_dbus_connection_set_exit_on_close(other, FALSE);
  GVariant* parameters =
      g_variant_parse(nullptr, "('org.freedesktop.login1.Manager', {'LidClosed': <true>}, @as [])", nullptr, nullptr,
                      nullptr);
  EXPECT_TRUE(g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/login1",
                                            "org.freedesktop.DBus.Properties", "PropertiesChanged", parameters,
                                            nullptr));
  // The bus handles one client's messages in order: its answer to this comes after the signal went out.
  GVariant* id = g_dbus_connection_call_sync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                             G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  EXPECT_NE(id, nullptr);
  if (id) g_variant_unref(id);
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  g_object_unref(other);
}

// Any client on the bus may send a PropertiesChanged for logind's path; only logind's count.
TEST_F(Lid, WatchIgnoresTheSameSignalFromAnotherSender) {
  GtkPower power(sources());
  int calls = 0;
  ASSERT_TRUE(power.watch_lid([&] { ++calls; }));
  ASSERT_NO_FATAL_FAILURE(send_as_someone_else(bus_.address));
  // logind's own change comes after it, so by the time that one is here the other would be too.
  ASSERT_NO_FATAL_FAILURE(set_lid(true));
  run_loop(5s, [&] { return calls >= 1; });
  run_loop(100ms, [] { return false; });
  EXPECT_EQ(calls, 1);
}

TEST(LidWithoutLogind, IsOpenAndCannotBeWatched) {
  Bus bus;
  ASSERT_NO_FATAL_FAILURE(start_bus(bus));
  struct Case {
    const char* what;
    std::string bus;
  } cases[] = {{"no bus", "unix:path=/nonexistent/bus"}, {"a bus without logind", bus.address}};
  for (const auto& c : cases) {
    GtkPower power({"/nonexistent/power_supply", "/nonexistent/udev/control", c.bus});
    EXPECT_FALSE(power.lid_closed()) << c.what;
    EXPECT_FALSE(power.watch_lid([] {})) << c.what;
  }
}

TEST(LidSignal, TellsOfLidClosedChangedOrInvalidated) {
  struct Case {
    const char* parameters;
    bool lid;
  } cases[] = {
      {"('org.freedesktop.login1.Manager', {'LidClosed': <true>}, @as [])", true},
      {"('org.freedesktop.login1.Manager', {'Docked': <false>, 'LidClosed': <false>}, @as [])", true},
      {"('org.freedesktop.login1.Manager', @a{sv} {}, ['LidClosed'])", true},
      {"('org.freedesktop.login1.Manager', {'Docked': <true>}, ['IdleHint'])", false},
      {"('org.freedesktop.login1.Session', {'LidClosed': <true>}, @as [])", false},
      {"('org.freedesktop.login1.Session', @a{sv} {}, ['LidClosed'])", false},
      {"('org.freedesktop.login1.Manager', 'LidClosed')", false},
  };
  for (const auto& c : cases) {
    GVariant* parameters = g_variant_parse(nullptr, c.parameters, nullptr, nullptr, nullptr);
    ASSERT_NE(parameters, nullptr) << c.parameters;
    g_variant_ref_sink(parameters);
    EXPECT_EQ(tells_of_lid(parameters), c.lid) << c.parameters;
    g_variant_unref(parameters);
  }
  EXPECT_FALSE(tells_of_lid(nullptr));
}

}  // namespace
}  // namespace platform::gtk
