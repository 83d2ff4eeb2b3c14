// The status item on a StatusNotifier tray: a private dbus-daemon stands in for the session bus and
// a fake StatusNotifierWatcher, on a connection of its own, registers the item, reads it, clicks it
// and reads and clicks its exported menu, as a host would. The watcher comes and goes, and the
// XEmbed icon takes over and gives way.
#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "desktop_session.hpp"
#include "gtk_screens.hpp"
#include "line_reader.hpp"
#include "tray_choice.hpp"

// Runs the item and its fake host in one process and one thread, so a call to the item gets its
// answer only while the main loop turns. The helpers wait by turning that loop until a condition
// holds or a limit passes, and the D-Bus call helper is built on that wait. Each fixture test gets
// its own bus and temporary folder, lets the item register, and then reads it by the name the
// watcher recorded. Reads through the watcher therefore need a registration first. The last test
// needs neither bus nor display and checks what is derived from environment variables.
extern char** environ;

namespace platform::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// An empty list closed by its null, as the "^as" format needs; GetLayout gets it as "no property
// filter".
const gchar* const kNoNames[] = {nullptr};

// Polls without blocking, so a condition that no loop event announces is still noticed within
// about a millisecond. The condition is tested once more after the limit, so a change made by the
// last turn of the loop counts.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

// A dbus-daemon of the test's own, ended by its pid.
class Bus {
 public:
  // Any failure leaves `address` empty, which SetUp turns into a failed test; nothing is thrown.
  Bus() {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the daemon; only the copy made on its descriptor 1
    // survives the exec, so its printed address comes to us.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address"), nullptr};
    // posix_spawnp returns an error number and may leave the pid unspecified, so -1 is stored to
    // mark that there is no child to read from or to end.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Our write end has to go before the read: while it is open the pipe cannot reach end of file,
    // even if the daemon exits without printing an address.
    close(out[1]);
    support::testing::LineReader reader{out[0]};
    if (pid_ > 0) address = reader.next(10s).value_or("");
    close(out[0]);
  }
  ~Bus() {
    // The guard matters beyond a failed start: kill with a pid of -1 would signal every process we
    // may signal, and 0 our whole process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Reaps the child, so no zombie is left behind by each test's daemon.
    waitpid(pid_, nullptr, 0);
  }
  std::string address;

 private:
  pid_t pid_ = -1;
};

GDBusConnection* connect(const std::string& address) {
  // As a message bus client the connection says Hello and gets a unique name of its own. It is not
  // the shared one g_bus_get would hand out, so closing it affects no one else. Null when it
  // fails; the caller owns the reference.
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
}

// A call answered while the loop runs (the item answers from this thread's loop); the reply, or
// the error's text in `error`.
GVariant* call(GDBusConnection* bus, const std::string& dest, const char* path, const char* interface,
               const char* method, GVariant* parameters, std::string* error = nullptr) {
  // Lives on this stack frame and is written by the callback, so the frame must outlast the call.
  struct Answer {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } answer;
  // A floating `parameters` is consumed here, so callers pass a fresh g_variant_new and never free
  // it. No reply type is asked for, so a reply of any shape is accepted.
  g_dbus_connection_call(
      bus, dest.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        GError* failure = nullptr;
        // Null on failure, with `failure` set; the text is copied before the error is cleared.
        answer->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
        if (failure) answer->error = failure->message;
        g_clear_error(&failure);
        answer->done = true;
      },
      &answer);
  // Waits 6 s against the call's own timeout of 5000 ms, so even an unanswered call has its
  // callback run, with a timeout error, before `answer` goes out of scope.
  run_until([&] { return answer.done; }, 6s);
  if (error) *error = answer.error;
  // The caller owns the reply and must unref it; null means the call failed.
  return answer.reply;
}

// GDBus works from this description: it turns away calls whose arguments do not match and
// properties that are not listed, so the handlers below see only these names and shapes.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

// The watcher as a host's: owns its name, takes registrations (or refuses them), and listens to
// the items' signals.
class FakeWatcher {
 public:
  // The object and the signal subscription are set up before the name is claimed. A client that
  // sees the name appear may call at once, and must find the object there.
  FakeWatcher(const std::string& address, bool refuse = false) : refuse_(refuse) {
    bus_ = connect(address);
    if (!bus_) return;
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // Lambdas without captures convert to the C function pointers wanted here; the watcher itself
    // travels as the user data.
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeWatcher*>(data);
          // Refuses before looking at the method, so `registered` stays empty and the caller gets
          // a D-Bus error with the text "no room".
          if (self->refuse_) {
            return g_dbus_method_invocation_return_dbus_error(invocation, "org.kde.Error.Refused", "no room");
          }
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            // "&s" only borrows the string from `parameters`; push_back makes the copy that
            // outlives the call.
            g_variant_get(parameters, "(&s)", &service);
            self->registered.push_back(service);
            self->sender = sender;
          }
          // A null value sends an empty reply, which is also all that RegisterStatusNotifierHost
          // gets.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer data) -> GVariant* {
          auto* self = static_cast<FakeWatcher*>(data);
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          // What is left is RegisteredStatusNotifierItems. The array holds borrowed pointers,
          // which g_variant_new_strv copies, and the length is passed so no closing null is
          // needed.
          std::vector<const gchar*> items;
          for (auto& r : self->registered) items.push_back(r.c_str());
          return g_variant_new_strv(items.data(), gssize(items.size()));
        },
        nullptr,
        {}};
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    // With every filter null this takes all signals that reach the connection, the bus's own
    // included. Tests therefore look for one full name in `signals` and do not compare the whole
    // list.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* signal,
           GVariant* parameters, gpointer data) {
          auto* self = static_cast<FakeWatcher*>(data);
          self->signals.push_back(std::string(interface) + "." + signal);
          // Keeps only the latest update, printed without type annotations, for an exact
          // comparison as text.
          if (g_strcmp0(signal, "ItemsPropertiesUpdated") == 0) self->updated = g_variant_print(parameters, FALSE);
        },
        this, [](gpointer data) { static_cast<FakeWatcher*>(data)->unsubscribed_ = true; });
    bool* owned = &owned_;
    // Without queueing, a name already taken is given up at once; `owned_` then stays false and
    // the wait below runs to its limit.
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, owned,
        nullptr);
    run_until([&] { return owned_; });
  }
  // Harmless after an explicit leave(), which nulls `bus_` and so returns early the second time.
  ~FakeWatcher() { leave(); }
  // Gone, as a tray that quits is: its connection closes and its name has no owner.
  void leave() {
    if (!bus_) return;
    // Signals already queued still come until GLib lets go of the subscription.
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    // The signal handler writes through `this`, so the object must not go while one can still
    // arrive. The destroy notify comes from the loop, which is why it has to turn here.
    run_until([&] { return unsubscribed_; });
    g_bus_unown_name(owner_);
    // Closing is explicit because dropping our reference alone need not end the connection; others
    // may hold references too.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(node_);
    bus_ = nullptr;
  }
  bool owned() const { return owned_; }

  // The item as a host reads it: the registered name, kItemPath.
  GVariant* property(const char* name) {
    // Needs a registration: back() on an empty list is undefined, so tests wait for `registered`
    // to fill first.
    GVariant* reply = call(bus_, registered.back(), kItemPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // "(v)" unwraps the variant and gives a new reference, so the value stays valid after the
    // reply is released. The caller unrefs it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string text(const char* name) {
    GVariant* value = property(name);
    if (!value) return "<none>";
    std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(value, nullptr)
                          : g_variant_print(value, FALSE);
    g_variant_unref(value);
    return out;
  }
  // Returns once the item has answered, so tests can check the recorded clicks right after it. An
  // empty reply is still success; only an error gives false.
  bool item_call(const char* method, GVariant* parameters, std::string* error = nullptr) {
    GVariant* reply = call(bus_, registered.back(), kItemPath, "org.kde.StatusNotifierItem", method, parameters, error);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }
  GVariant* menu_call(const char* method, GVariant* parameters, std::string* error = nullptr) {
    return call(bus_, registered.back(), kMenuPath, "com.canonical.dbusmenu", method, parameters, error);
  }

  std::vector<std::string> registered;
  std::string sender;
  std::vector<std::string> signals;
  std::string updated;

 private:
  bool refuse_;
  bool owned_ = false;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint owner_ = 0;
  guint subscription_ = 0;
  bool unsubscribed_ = false;
};

// What the item told the program, in order.
struct Clicks {
  std::vector<std::string> seen;
  // The callbacks hold `this`, so the Clicks must stay in place while events can come. The right
  // click is recorded before `on_right` runs, so it is in the list even if the menu fails to show.
  StatusItemEvents events(std::function<void()> on_right = nullptr) {
    return {[this] { seen.push_back("pressed"); }, [this] { seen.push_back("released"); },
            [this, on_right] {
              seen.push_back("right clicked");
              if (on_right) on_right();
            }};
  }
};

class Notifier : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns before `home_` is set, and the test body does not run.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
    ASSERT_FALSE(bus_.address.empty()) << "dbus-daemon is missing (install the dbus package)";
    char folder[] = "/tmp/vemlo-notifier-XXXXXX";
    // mkdtemp replaces the X's in place, hence a writable array and not a string literal.
    ASSERT_TRUE(mkdtemp(folder));
    home_ = folder;
  }
  void TearDown() override {
    // Empty when SetUp stopped early; there is then nothing to remove.
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }
  // Only the path: SetUp makes the parent folder but not this one, so a test can check the mode it
  // was created with.
  std::string icons() const { return home_ + "/icons"; }
  // The icon's most opaque pixel of the largest pixmap, 0 to 255, and the number of pixmaps.
  static std::pair<int, int> opacity(GVariant* pixmaps) {
    // With no pixmaps at all the result is {-1, 0}, which cannot be mistaken for a fully
    // transparent icon, {0, 1} or more.
    int most = -1, count = 0, widest = 0;
    GVariantIter iter;
    g_variant_iter_init(&iter, pixmaps);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    // Unlike g_variant_iter_loop, this gives a new reference to `bytes` each round, released at
    // the end of the body.
    while (g_variant_iter_next(&iter, "(ii@ay)", &w, &h, &bytes)) {
      ++count;
      gsize n = 0;
      auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
      EXPECT_EQ(n, gsize(w) * h * 4) << "ARGB32 pixels, " << w << "x" << h;
      // A wider pixmap starts the maximum afresh, so the sizes may come in any order and the
      // smaller ones do not count.
      if (w > widest) {
        widest = w;
        most = 0;
        // The pixels are in network byte order, so alpha is the first byte of each four.
        for (gsize i = 0; i + 3 < n; i += 4) most = std::max(most, int(data[i]));
      }
      g_variant_unref(bytes);
    }
    return {most, count};
  }

  // Built with the fixture, before SetUp, so names and registrations cannot carry over from one
  // test to the next.
  Bus bus_;
  std::string home_;
};

// The actions refer to `chosen`, which must outlive the menu. In the exported menu the entries
// have ids by position from 1: "Start at Login" is 2 and "Quit Vemlo" is 4. Only an entry given a
// bool has a check; nullopt means none.
std::vector<MenuEntry> menu_of(std::vector<std::string>& chosen, bool login) {
  // `what` is copied into the inner action because the outer call's argument is gone by the time
  // the action runs.
  auto chose = [&chosen](std::string what) { return [&chosen, what] { chosen.push_back(what); }; };
  return {{"Open Vemlo", "o", std::nullopt, chose("open")},
          {"Start at Login", "", login, chose("login")},
          {"", "", std::nullopt, nullptr, true},
          {"Quit Vemlo", "q", std::nullopt, chose("quit")}};
}

TEST_F(Notifier, RegistersWithTheWatcherAndShowsTheItemsPropertiesAndLook) {
  FakeWatcher watcher(bus_.address);
  ASSERT_TRUE(watcher.owned());
  TrayChoice choice(bus_.address, icons());
  Clicks clicks;
  ASSERT_TRUE(choice.show(config::tray_icon(), clicks.events()));
  choice.set_alpha(0.5);
  ASSERT_TRUE(run_until([&] { return !watcher.registered.empty(); })) << "the item never registered";
  EXPECT_EQ(choice.kind(), TrayChoice::Kind::notifier);
  EXPECT_FALSE(choice.xembed().shown()) << "two icons at once";
  EXPECT_EQ(watcher.registered.back(), "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");

  EXPECT_EQ(watcher.text("Id"), "vemlo");
  EXPECT_EQ(watcher.text("Title"), "Vemlo");
  EXPECT_EQ(watcher.text("Status"), "Active");
  EXPECT_EQ(watcher.text("Category"), "ApplicationStatus");
  EXPECT_EQ(watcher.text("Menu"), "/MenuBar");
  EXPECT_EQ(watcher.text("ItemIsMenu"), "false");
  EXPECT_NE(watcher.text("ToolTip").find("'Vemlo'"), std::string::npos) << watcher.text("ToolTip");

  // Idle: the named icon is the idle one, and it is there to read; the pixmaps are half opaque.
  EXPECT_EQ(watcher.text("IconThemePath"), icons());
  EXPECT_EQ(watcher.text("IconName"), "vemlo-status-idle");
  struct stat folder {};
  ASSERT_EQ(stat(icons().c_str(), &folder), 0);
  // The mask drops the file type bits that stat also puts in st_mode.
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << "the icons' folder is ours alone";
  for (const char* name : {"vemlo-status-idle", "vemlo-status-live", "vemlo-status-idle-pressed",
                           "vemlo-status-live-pressed"}) {
    GdkPixbuf* file = gdk_pixbuf_new_from_file((icons() + "/" + name + ".png").c_str(), nullptr);
    EXPECT_TRUE(file) << name;
    if (file) g_object_unref(file);
  }
  GVariant* pixmaps = watcher.property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  auto [idle, sizes] = opacity(pixmaps);
  g_variant_unref(pixmaps);
  EXPECT_GE(sizes, 3);
  // Half of 255 is 127.5; the margin of 3 leaves room for rounding and accepts 125 to 131.
  EXPECT_NEAR(idle, 128, 3);

  // Live: full opacity in both, and the host is told.
  watcher.signals.clear();
  choice.set_alpha(1.0);
  ASSERT_TRUE(run_until([&] {
    return std::count(watcher.signals.begin(), watcher.signals.end(), "org.kde.StatusNotifierItem.NewIcon") > 0;
  }));
  EXPECT_EQ(watcher.text("IconName"), "vemlo-status-live");
  pixmaps = watcher.property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  EXPECT_EQ(opacity(pixmaps).first, 255);
  g_variant_unref(pixmaps);
  choice.set_highlighted(true);
  EXPECT_EQ(watcher.text("IconName"), "vemlo-status-live-pressed");
}

TEST_F(Notifier, ActivateClicksAtThePointAndContextMenuPopsTheMenuUp) {
  FakeWatcher watcher(bus_.address);
  TrayChoice choice(bus_.address, icons());
  Clicks clicks;
  std::vector<std::string> chosen;
  ASSERT_TRUE(choice.show(config::tray_icon(), clicks.events([&] { choice.pop_up(menu_of(chosen, false)); })));
  ASSERT_TRUE(run_until([&] { return !watcher.registered.empty(); }));
  EXPECT_FALSE(choice.frame()) << "no point told yet";

  // A click is a press and its release, the item taken as a square around the host's point.
  ASSERT_TRUE(watcher.item_call("Activate", g_variant_new("(ii)", 300, 10)));
  EXPECT_EQ(clicks.seen, (std::vector<std::string>{"pressed", "released"}));
  auto frame = choice.frame();
  ASSERT_TRUE(frame);
  // The square is 24 wide, centred on the point: for (300, 10) it starts at (288, -2), and a
  // negative corner is kept, not clamped.
  GdkRectangle expected = {300 - 12, 10 - 12, 24, 24};
  EXPECT_EQ(*frame, to_points(expected, primary_area(gdk_display_get_default())));

  // A host that sends 0,0: the pointer's position.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  gdk_device_warp(pointer, gdk_screen_get_default(), 420, 77);
  // The warp is only a request to the display server; the sync waits until it is handled, so the
  // item then reads the new position. 420,77 differs from the earlier 300,10, so a remembered
  // point would not pass.
  gdk_display_sync(gdk_display_get_default());
  ASSERT_TRUE(watcher.item_call("Activate", g_variant_new("(ii)", 0, 0)));
  frame = choice.frame();
  ASSERT_TRUE(frame);
  expected = {420 - 12, 77 - 12, 24, 24};
  EXPECT_EQ(*frame, to_points(expected, primary_area(gdk_display_get_default())));

  // ContextMenu and SecondaryActivate show the menu, and touch nothing else.
  for (const char* method : {"ContextMenu", "SecondaryActivate"}) {
    clicks.seen.clear();
    ASSERT_TRUE(watcher.item_call(method, g_variant_new("(ii)", 300, 30))) << method;
    EXPECT_EQ(clicks.seen, std::vector<std::string>{"right clicked"}) << method;
    // Wait for the menu to be mapped, not just created, since showing it takes turns of the loop.
    ASSERT_TRUE(run_until([&] { return choice.notifier()->open_menu() && gtk_widget_get_mapped(choice.notifier()->open_menu()); }))
        << method << ": the menu is not up";
    // Closes the menu without choosing anything. The wait after it lets the item drop its pointer,
    // so the second method is seen to open a menu of its own.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(choice.notifier()->open_menu()));
    ASSERT_TRUE(run_until([&] { return !choice.notifier()->open_menu(); })) << method;
  }
  EXPECT_TRUE(chosen.empty());
  std::string error;
  EXPECT_FALSE(watcher.item_call("Activate", g_variant_new("(s)", "x"), &error)) << "a call of the wrong shape";
  EXPECT_FALSE(error.empty());
}

TEST_F(Notifier, ExportsTheMenuWithItsChecksAndRunsTheItemsTheHostClicks) {
  FakeWatcher watcher(bus_.address);
  TrayChoice choice(bus_.address, icons());
  Clicks clicks;
  std::vector<std::string> chosen;
  choice.set_menu(menu_of(chosen, false));  // given before the bus is there: kept for the item
  ASSERT_TRUE(choice.show(config::tray_icon(), clicks.events()));
  ASSERT_TRUE(run_until([&] { return !watcher.registered.empty(); }));

  auto layout = [&] {
    // Parent 0 is the root and depth -1 means all levels.
    GVariant* reply = watcher.menu_call("GetLayout", g_variant_new("(ii^as)", 0, -1, kNoNames));
    std::string text = reply ? g_variant_print(reply, FALSE) : "<none>";
    if (reply) g_variant_unref(reply);
    return text;
  };
  std::string first = layout();
  // The four items under the root, in order, with their labels, shortcuts, check and separator.
  std::vector<std::string> in_order{"'children-display': <'submenu'>", "'label': <'Open Vemlo'>",
                                    "'shortcut': <[['Control', 'o']]>", "'label': <'Start at Login'>",
                                    "'toggle-type': <'checkmark'>", "'toggle-state': <0>", "'type': <'separator'>",
                                    "'label': <'Quit Vemlo'>", "'shortcut': <[['Control', 'q']]>"};
  std::size_t at = 0;
  for (const auto& piece : in_order) {
    // Each search starts where the last piece was found, so a piece that comes too early in the
    // layout fails the test even though it is there.
    auto found = first.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " in " << first;
    at = found;
  }

  // A property filter, a single property, and ids that do not exist.
  GVariant* group = watcher.menu_call("GetGroupProperties", g_variant_new("(@ai^as)",
                                      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, std::array<gint32, 3>{2, 4, 99}.data(), 3, 4),
                                      std::array<const char*, 2>{"label", nullptr}.data()));
  ASSERT_TRUE(group);
  // Id 99 is left out of the reply without an error, and the filter keeps only the labels.
  EXPECT_STREQ(g_variant_print(group, FALSE),
               "([(2, {'label': <'Start at Login'>}), (4, {'label': <'Quit Vemlo'>})],)");
  g_variant_unref(group);
  GVariant* state = watcher.menu_call("GetProperty", g_variant_new("(is)", 2, "toggle-state"));
  ASSERT_TRUE(state);
  EXPECT_STREQ(g_variant_print(state, FALSE), "(<0>,)");
  g_variant_unref(state);
  std::string error;
  // Where a single item is named, an unknown id fails the whole call, unlike in the group request
  // above.
  EXPECT_FALSE(watcher.menu_call("GetLayout", g_variant_new("(ii^as)", 7, -1, kNoNames), &error));
  EXPECT_FALSE(watcher.menu_call("Event", g_variant_new("(isvu)", 99, "clicked", g_variant_new_int32(0), 0u), &error));

  // The host's click on "Quit Vemlo" runs its action, from the loop; a hover runs nothing.
  GVariant* done = watcher.menu_call("Event", g_variant_new("(isvu)", 1, "hovered", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(done);
  g_variant_unref(done);
  done = watcher.menu_call("Event", g_variant_new("(isvu)", 4, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(done);
  g_variant_unref(done);
  ASSERT_TRUE(run_until([&] { return !chosen.empty(); }));
  // The hover was sent first, so a list holding just "quit" also shows that it ran nothing.
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});

  // The check changes: the host is told the item's new state, and the layout holds it.
  watcher.signals.clear();
  choice.set_menu(menu_of(chosen, true));
  ASSERT_TRUE(run_until([&] { return !watcher.updated.empty(); }));
  // Only the property that changed is sent, for id 2, and the list of removed properties is empty.
  EXPECT_EQ(watcher.updated, "([(2, {'toggle-state': <1>})], [])");
  EXPECT_NE(layout().find("'toggle-state': <1>"), std::string::npos);
  // A menu of another shape: a new layout.
  auto fewer = menu_of(chosen, true);
  // Drops "Quit Vemlo", leaving three entries. A changed number of items cannot be told as
  // property updates, so the layout signal is awaited.
  fewer.pop_back();
  choice.set_menu(fewer);
  ASSERT_TRUE(run_until([&] {
    return std::count(watcher.signals.begin(), watcher.signals.end(), "com.canonical.dbusmenu.LayoutUpdated") > 0;
  }));
  EXPECT_EQ(layout().find("Quit Vemlo"), std::string::npos);
}

TEST_F(Notifier, FollowsTheWatcherLeavingAndComingBackWithOneIconAtATime) {
  TrayChoice choice(bus_.address, icons());
  Clicks clicks;
  ASSERT_TRUE(choice.show(config::tray_icon(), clicks.events()));
  // No watcher: the XEmbed icon.
  ASSERT_TRUE(run_until([&] { return choice.kind() == TrayChoice::Kind::xembed; }));
  EXPECT_TRUE(choice.xembed().shown());

  auto watcher = std::make_unique<FakeWatcher>(bus_.address);
  ASSERT_TRUE(run_until([&] { return !watcher->registered.empty(); })) << "no registration when the watcher came";
  EXPECT_EQ(choice.kind(), TrayChoice::Kind::notifier);
  EXPECT_FALSE(choice.xembed().shown()) << "two icons at once";

  // The object stays but its connection and name are gone, so the item has to notice from the bus.
  watcher->leave();
  ASSERT_TRUE(run_until([&] { return choice.kind() == TrayChoice::Kind::xembed; })) << "still on a watcher gone";
  EXPECT_TRUE(choice.xembed().shown());

  // The new watcher is built before the old one is destroyed. That works only because leave() has
  // already freed the name, which is claimed without queueing.
  watcher = std::make_unique<FakeWatcher>(bus_.address);
  ASSERT_TRUE(run_until([&] { return !watcher->registered.empty(); })) << "no registration with the new watcher";
  EXPECT_EQ(choice.kind(), TrayChoice::Kind::notifier);
  EXPECT_FALSE(choice.xembed().shown());
  // The item still answers the new host.
  ASSERT_TRUE(watcher->item_call("Activate", g_variant_new("(ii)", 50, 5)));
  // Exactly one press and one release: having registered twice does not double the clicks.
  EXPECT_EQ(clicks.seen, (std::vector<std::string>{"pressed", "released"}));
}

TEST_F(Notifier, WithoutAWatcherThatTakesItTheXEmbedIconStays) {
  struct Case {
    const char* what;
    bool bus;
    bool refusing_watcher;
  } cases[] = {{"no session bus", false, false}, {"a watcher that refuses", true, true}};
  for (const auto& c : cases) {
    // Built only for the refusing case, since constructing one already claims the watcher's name.
    // Declared before `choice`, it is also destroyed after it.
    std::optional<FakeWatcher> watcher;
    if (c.refusing_watcher) watcher.emplace(bus_.address, true);
    TrayChoice choice(c.bus ? bus_.address : "unix:path=/nonexistent/bus", icons());
    Clicks clicks;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(choice.show(config::tray_icon(), clicks.events())) << c.what;
    // The XEmbed icon once the attempt is over, and no StatusNotifier item in a host's list.
    run_until([&] { return false; }, 1500ms);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(choice.kind(), TrayChoice::Kind::xembed) << c.what;
    EXPECT_TRUE(choice.xembed().shown()) << c.what;
    if (c.refusing_watcher) {
      // Matches up to the bracket only, as the reason that follows is not under test.
      EXPECT_NE(err.find("[tray] the StatusNotifier watcher refused the item (") , std::string::npos) << err;
    }
  }
  // An icon that cannot be read is refused before anything shows.
  TrayChoice choice(bus_.address, icons());
  const unsigned char junk[] = {'n', 'o', 't'};
  EXPECT_FALSE(choice.show(junk, {}));
  EXPECT_EQ(choice.kind(), TrayChoice::Kind::undecided);
}

// What the session tells the toolkit side, from the environment handed in.
TEST(DesktopSession, TheBackendTheBusAndTheIconFolder) {
  struct Case {
    const char* what;
    Environment::Variables vars;
    // Null means that no backend is named; EXPECT_STREQ treats null as equal only to null, so an
    // empty string would fail.
    const char* backend;
  } backends[] = {
      {"an X session", {{"DISPLAY", ":0"}}, "x11"},
      {"Wayland with Xwayland", {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "x11"},
      {"Wayland alone", {{"WAYLAND_DISPLAY", "wayland-0"}}, nullptr},
      {"an empty DISPLAY", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}}, nullptr},
      {"the user's own choice", {{"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"}}, nullptr},
  };
  for (const auto& c : backends) EXPECT_STREQ(toolkit_backend(Environment::of(c.vars)), c.backend) << c.what;

  char folder[] = "/tmp/vemlo-session-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  std::string runtime = folder;
  EXPECT_EQ(session_bus_address(Environment::of({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/a"}, {"XDG_RUNTIME_DIR", runtime}})),
            "unix:path=/a");
  EXPECT_EQ(session_bus_address(Environment::of({{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", runtime}})),
            std::nullopt)
      << "no socket there: never a bus launched for us";
  // A plain file named "bus" is no bus.
  std::FILE* plain = std::fopen((runtime + "/bus").c_str(), "w");
  std::fclose(plain);
  EXPECT_EQ(session_bus_address(Environment::of({{"XDG_RUNTIME_DIR", runtime}})), std::nullopt);
  // Clears the path for the bind below, which fails when a file of that name exists.
  std::filesystem::remove(runtime + "/bus");
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
  GSocketAddress* where = g_unix_socket_address_new((runtime + "/bus").c_str());
  // Binding creates the socket file, but nothing listens on it, so the address must be found
  // without a connection being made.
  ASSERT_TRUE(g_socket_bind(socket, where, TRUE, nullptr));
  EXPECT_EQ(session_bus_address(Environment::of({{"XDG_RUNTIME_DIR", runtime}})), "unix:path=" + runtime + "/bus");
  g_object_unref(where);
  g_object_unref(socket);
  EXPECT_EQ(status_icon_folder(Environment::of({{"XDG_RUNTIME_DIR", runtime}})), runtime + "/vemlo-status-icons");
  EXPECT_EQ(status_icon_folder(Environment::of({})), std::nullopt);
  // Also removes the socket file, which closing the socket leaves on disk.
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace platform::gtk
