// The status item and the panel on the real backend, under a display: the panel made from the
// configured window with its page kept, its frame in both conventions, its warm-up out of sight,
// its keyboard without the X focus and its loss; the item docked in a real tray (trayer), its
// clicks, its menu chosen by keyboard, its pictures, a tray that comes and goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "app_core.hpp"
#include "config/config.hpp"
#include "gtk_panel.hpp"
#include "gtk_screens.hpp"
#include "gtk_shell.hpp"
#include "gtk_status_item.hpp"
#include "tray_choice.hpp"
#include "gtk_testing.hpp"
#include "platform/builder.hpp"

// Last: Xlib's macros (None, Status) would clash with the names above.
#include <gdk/gdkx.h>

extern char** environ;

namespace platform::gtk {
namespace {

using namespace std::chrono_literals;
using testing::evaluate;
using testing::gtk_of;
using testing::output_of;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

void xdotool(const std::string& arguments) { (void)output_of("xdotool " + arguments + " 2>/dev/null"); }

// The X windows with this WM_CLASS instance.
std::vector<unsigned long> windows_of_class(const std::string& name) {
  std::vector<unsigned long> ids;
  std::string out = output_of("xdotool search --classname '^" + name + "$' 2>/dev/null");
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    if (end > at) ids.push_back(std::stoul(out.substr(at, end - at)));
    at = end + 1;
  }
  return ids;
}

// The mapped window of the tray host (trayer's panel: WM_CLASS "panel", "trayer").
std::optional<unsigned long> tray_window() {
  std::string out = output_of("xdotool search --onlyvisible --class '^trayer$' 2>/dev/null");
  if (out.empty()) return std::nullopt;
  return std::stoul(out);
}

// Where X has a window, y down, from xwininfo.
GdkRectangle x_geometry(unsigned long id) {
  std::string info = output_of("xwininfo -id " + std::to_string(id) + " 2>/dev/null");
  auto field = [&](const char* name) {
    std::smatch m;
    std::regex pattern(std::string(name) + R"(:\s+(-?\d+))");
    return std::regex_search(info, m, pattern) ? std::stoi(m[1]) : -1;
  };
  return GdkRectangle{field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

unsigned long focused_window() {
  std::string out = output_of("xdotool getwindowfocus 2>/dev/null");
  return out.empty() ? 0 : std::stoul(out);
}

std::filesystem::path artifacts() {
  const char* dir = std::getenv("VEMLO_ARTIFACTS");
  if (!dir || !*dir) return {};
  std::filesystem::create_directories(dir);
  return dir;
}

// A program we start and end ourselves, by its pid.
struct Child {
  pid_t pid = 0;

  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) pid = 0;
  }
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = 0;
  }
};

// A system tray host at the top right of the screen, in the theme's light colours or, tinted, dark.
std::unique_ptr<Child> start_tray(bool dark = false) {
  std::vector<std::string> argv{"trayer",  "--edge",   "top", "--align",       "right", "--widthtype",
                                "request", "--height", "24",  "--SetDockType", "true",  "--transparent"};
  for (const char* more : dark ? std::vector<const char*>{"true", "--alpha", "0", "--tint", "0x202020"}
                               : std::vector<const char*>{"false"}) {
    argv.push_back(more);
  }
  return std::make_unique<Child>(argv);
}

// What happened, in order, from any thread.
struct Log {
  std::mutex mu;
  std::vector<std::string> lines;

  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  std::size_t count(const std::string& line) {
    std::lock_guard lock(mu);
    return std::size_t(std::count(lines.begin(), lines.end(), line));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return lines;
  }
  void clear() {
    std::lock_guard lock(mu);
    lines.clear();
  }
};


// Runs `fn` on the main thread and waits for its answer.
template <class F>
auto on_main(const App& app, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  app.post([fn, done]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      done->set_value();
    } else {
      done->set_value(fn());
    }
  });
  return result.get();
}


// What the screen shows in a root rectangle; saved as `name` when artifacts are kept.
GdkPixbuf* picture(const App& app, GdkRectangle area, const std::string& name) {
  GdkPixbuf* shot = on_main(app, [area] {
    return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y, area.width, area.height);
  });
  if (auto dir = artifacts(); shot && !dir.empty()) {
    gdk_pixbuf_save(shot, (dir / name).c_str(), "png", nullptr, nullptr);
  }
  return shot;
}

// A pixel's lightness, 0 to 1.
double luma(GdkPixbuf* shot, int x, int y) {
  const guchar* p =
      gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
  return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255;
}

// The app on the gtk backend with the built pages and the panel converter; the test's script runs
// on its own thread while the loop runs on this one.
class Session {
 public:
  Session() {
    std::strcpy(data_home_, "/tmp/vemlo-gtk-menubar-XXXXXX");
    if (!mkdtemp(data_home_)) throw std::runtime_error("no temporary folder");
    char* argv[] = {program_.data()};
    Builder builder(1, argv, Environment::of({{"XDG_DATA_HOME", data_home_}}));
    builder.panel_converter();
    builder.on_command([this](const App&, Invocation& call) {
      if (call.command == "daemon_health") {
        loaded_ = true;
        call.reply.resolve_json(R"({"state":"up","version":"9.8.7"})");
        return true;
      }
      if (call.command == "panel_ready") {
        ready_ = true;
        call.reply.resolve(nullptr);
        return true;
      }
      return false;
    });
    builder.on_window_event([this](const App&, const Window& window, const WindowEvent& event) {
      if (auto* focus = std::get_if<Focused>(&event)) {
        events.add(window.label() + (focus->focused ? " focused" : " lost focus"));
      }
    });
    auto config = config::build();
    if (!config) throw std::runtime_error(config.error());
    auto built = builder.build(*config);
    if (!built) throw std::runtime_error(built.error());
    app_ = std::make_unique<App>(*built);
  }
  ~Session() {
    app_.reset();
    // WebKit's network process may still write into the folder for a moment: removed again after it.
    std::filesystem::remove_all(data_home_);
    std::this_thread::sleep_for(500ms);
    std::filesystem::remove_all(data_home_);
  }

  const App& app() const { return *app_; }
  // The page has run its scripts and asked for its first record.
  bool page_loaded() const { return loaded_; }
  // The page has painted a frame (it does so only while its window is mapped).
  bool page_ready() const { return ready_; }

  int run(const std::function<void()>& script) {
    std::thread thread([&] {
      script();
      // A page still loading would have WebKit write into the data folder after it is removed.
      eventually([this] { return page_loaded(); }, 20s);
      // The windows go with the app: a later test's loop must not reach this app's views.
      on_main(*app_, [this] {
        for (const auto& label : gtk_of(*app_).window_labels()) {
          if (Entry* entry = gtk_of(*app_).entry(label)) gtk_widget_destroy(entry->window);
        }
      });
      app_->exit(0);
    });
    int status = app_->run([](const App&, const RunEvent&) {});
    thread.join();
    return status;
  }

  Log events;

 private:
  char data_home_[64];
  std::string program_ = "vemlo-desktop";
  std::atomic<bool> loaded_{false};
  std::atomic<bool> ready_{false};
  std::unique_ptr<App> app_;
};

// A window of ours in front, holding the X focus as another program's would; counts what reaches it.
struct FrontWindow {
  GtkWidget* widget = nullptr;
  unsigned long id = 0;
  std::atomic<int> keys{0};
  std::atomic<int> presses{0};
};

void open_front_window(const App& app, FrontWindow& front, GdkRectangle area) {
  on_main(app, [&front, area] {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), "front");
    gtk_window_move(GTK_WINDOW(w), area.x, area.y);
    gtk_window_set_default_size(GTK_WINDOW(w), area.width, area.height);
    gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(w, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       ++static_cast<FrontWindow*>(data)->keys;
                       return TRUE;
                     }),
                     &front);
    g_signal_connect(w, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       ++static_cast<FrontWindow*>(data)->presses;
                       return TRUE;
                     }),
                     &front);
    gtk_widget_show(w);
    front.widget = w;
    front.id = gdk_x11_window_get_xid(gtk_widget_get_window(w));
  });
}

bool needs_display() { return !std::getenv("DISPLAY"); }

unsigned long x_window_of(const App& app, const std::string& label) {
  return on_main(app, [&] {
    Entry* entry = gtk_of(app).entry(label);
    GdkWindow* window = entry ? gtk_widget_get_window(entry->window) : nullptr;
    return window ? gdk_x11_window_get_xid(window) : 0ul;
  });
}

bool contains(const std::vector<unsigned long>& ids, unsigned long id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// ---------------------------------------------------------------------------------------------
// The panel.

TEST(GtkPanel, IsTheConfiguredWindowWithItsPageFoundByLabel) {
  if (needs_display()) GTEST_SKIP() << "needs a display";
  Session session;
  std::map<std::string, std::string> seen;
  int status = session.run([&] {
    const App& app = session.app();
    EXPECT_TRUE(eventually([&] { return session.page_loaded(); }, 20s));
    auto converted = on_main(app, [&] { return app.panels()->convert("panel"); });
    ASSERT_TRUE(converted) << converted.error();
    auto unknown = on_main(app, [&] { return app.panels()->convert("nope"); });
    ASSERT_FALSE(unknown);
    seen["unknown"] = unknown.error();
    EXPECT_EQ(app.panels()->find("panel"), *converted);
    EXPECT_EQ(app.panels()->find("nope"), nullptr);
    EXPECT_EQ((*converted)->label(), "panel");
    // Converting again replaces the one kept.
    auto again = on_main(app, [&] { return app.panels()->convert("panel"); });
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *converted);
    EXPECT_EQ(app.panels()->find("panel"), *again);

    // Found by its class name (among any other program's of that name).
    EXPECT_TRUE(contains(windows_of_class("vemlo-panel"), x_window_of(app, "panel")));
    // The page loaded before the conversion is still there and still answered.
    seen["page"] = evaluate(app, "panel", "document.body.innerText");
    seen["call"] = evaluate(
        app, "panel", "window.__VEMLO_SHELL__.invoke('daemon_health').then(h => h.version, e => 'rejected ' + e)");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen["unknown"], "Failed to get NSWindow: no window labelled nope");
  EXPECT_NE(seen["page"].find("Vemlo"), std::string::npos) << seen["page"];
  EXPECT_EQ(seen["call"], "9.8.7");
}

TEST(GtkPanel, FrameWarmUpKeyboardAndFocusLoss) {
  if (needs_display()) GTEST_SKIP() << "needs a display";
  Session session;
  FrontWindow front;
  int status = session.run([&] {
    const App& app = session.app();
    ASSERT_TRUE(eventually([&] { return session.page_loaded(); }, 20s));
    auto converted = on_main(app, [&] { return app.panels()->convert("panel"); });
    ASSERT_TRUE(converted) << converted.error();
    auto panel = std::static_pointer_cast<GtkPanelWindow>(*converted);
    unsigned long panel_id = x_window_of(app, "panel");
    ASSERT_TRUE(contains(windows_of_class("vemlo-panel"), panel_id));
    GdkRectangle primary = on_main(app, [] { return primary_area(gdk_display_get_default()); });
    ASSERT_GT(primary.height, 0);

    on_main(app, [&] {
      panel->set_transparent(true);
      panel->set_level(25);
      panel->set_style_mask(panel_style::NON_ACTIVATING);
      panel->set_collection_behaviour(265);
      panel->set_shadow(true);
      panel->set_corner_radius(10);
    });
    // Another window in front holds the X focus, under where the panel will be.
    open_front_window(app, front, GdkRectangle{0, 0, 900, 700});
    ASSERT_TRUE(eventually([&] { return x_geometry(front.id).width == 900; }));
    xdotool("windowfocus --sync " + std::to_string(front.id));
    ASSERT_EQ(focused_window(), front.id);

    // The frame, in y-up points, and where X puts it, y down.
    Rect wanted{200, double(primary.height) - 100 - 220, 380, 220};
    on_main(app, [&] { panel->set_frame(wanted, true); });
    EXPECT_EQ(on_main(app, [&] { return panel->frame(); }), wanted);

    // Warm-up: alpha 0, ordered in. Drawn, not seen, not clickable; the frame stays the logical one.
    evaluate(app, "panel",
             "(() => { window.__keys = []; window.__downs = 0;"
             " document.addEventListener('keydown', e => window.__keys.push(e.key));"
             " document.addEventListener('mousedown', () => window.__downs++); return 'ok'; })()");
    on_main(app, [&] {
      panel->set_alpha(0);
      panel->order_front_regardless();
    });
    EXPECT_TRUE(on_main(app, [&] { return panel->is_visible(); }));
    EXPECT_TRUE(eventually([&] { return x_geometry(panel_id).x == -10000; })) << x_geometry(panel_id).x;
    EXPECT_EQ(on_main(app, [&] { return panel->frame(); }), wanted);
    // Out of sight, the page still paints: its first frame is reported.
    EXPECT_TRUE(eventually([&] { return session.page_ready(); }));
    EXPECT_EQ(evaluate(app, "panel", "new Promise(r => requestAnimationFrame(() => r('drawn')))"), "drawn");
    xdotool("mousemove 390 210 click 1");
    EXPECT_TRUE(eventually([&] { return front.presses.load() == 1; })) << front.presses.load();
    EXPECT_EQ(evaluate(app, "panel", "String(window.__downs)"), "0");
    EXPECT_EQ(focused_window(), front.id) << "ordering the panel in took the focus";

    // Alpha 1: back at its frame, the page at the frame's size, clickable.
    on_main(app, [&] { panel->set_alpha(1); });
    EXPECT_TRUE(eventually([&] {
      auto g = x_geometry(panel_id);
      return g.x == 200 && g.y == 100 && g.width == 380 && g.height == 220;
    })) << x_geometry(panel_id).x
        << "," << x_geometry(panel_id).y;
    EXPECT_TRUE(eventually([&] { return evaluate(app, "panel", "innerWidth + 'x' + innerHeight") == "380x220"; }))
        << evaluate(app, "panel", "innerWidth + 'x' + innerHeight");
    xdotool("mousemove 390 210 click 1");
    EXPECT_TRUE(eventually([&] { return evaluate(app, "panel", "String(window.__downs)") == "1"; }));
    EXPECT_EQ(front.presses.load(), 1);
    EXPECT_EQ(focused_window(), front.id) << "a click on the panel took the focus";

    // The program resizes it, top edge fixed, below the configured size and above: X and the page follow.
    for (int height : {120, 300}) {
      SCOPED_TRACE(height);
      on_main(app, [&] {
        panel->set_frame(Rect{200, double(primary.height) - 100 - height, 380, double(height)}, true);
      });
      EXPECT_TRUE(eventually([&] {
        auto g = x_geometry(panel_id);
        return g.y == 100 && g.height == height;
      })) << x_geometry(panel_id).height;
      EXPECT_TRUE(eventually([&] {
        return evaluate(app, "panel", "innerWidth + 'x' + innerHeight") == "380x" + std::to_string(height);
      })) << evaluate(app, "panel", "innerWidth + 'x' + innerHeight");
    }
    // On screen, the page's dark ground reaches the new bottom edge, inside rounded corners.
    EXPECT_TRUE(eventually([&] {
      GdkPixbuf* shot = picture(app, GdkRectangle{180, 80, 420, 340}, "panel-resized.png");
      bool drawn = shot && luma(shot, 210, 20 + 295) < 0.2 && luma(shot, 210, 20 + 305) > 0.8 &&
                   luma(shot, 21, 21) > 0.8 && luma(shot, 30, 30) < 0.2;
      if (shot) g_object_unref(shot);
      return drawn;
    }));

    // A fade without a compositor: nothing to step, no jump off-screen; the target holds at the end.
    on_main(app, [&] { panel->animate_alpha(0, 160ms); });
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(on_main(app, [&] { return panel->alpha(); }), 1);
    EXPECT_TRUE(eventually([&] { return on_main(app, [&] { return panel->alpha(); }) == 0; }));
    EXPECT_EQ(x_geometry(panel_id).x, 200);
    EXPECT_TRUE(on_main(app, [&] { return panel->is_visible() && !panel->parked(); }));
    on_main(app, [&] {
      panel->hide();
      panel->set_alpha(1);
    });

    // Made key: the page gets the keys, the front window keeps the X focus and gets none.
    session.events.clear();
    on_main(app, [&] { panel->show_and_make_key(); });
    ASSERT_TRUE(eventually([&] { return on_main(app, [&] { return panel->holds_keyboard(); }); }));
    xdotool("type --delay 20 hi");
    xdotool("key Escape");
    EXPECT_TRUE(eventually([&] { return evaluate(app, "panel", "window.__keys.join(',')") == "h,i,Escape"; }))
        << evaluate(app, "panel", "window.__keys.join(',')");
    EXPECT_EQ(evaluate(app, "panel", "String(document.hasFocus())"), "true");
    EXPECT_EQ(front.keys.load(), 0);
    EXPECT_EQ(focused_window(), front.id);
    // A click on the panel itself keeps it key.
    xdotool("mousemove 390 210 click 1");
    EXPECT_TRUE(eventually([&] { return evaluate(app, "panel", "String(window.__downs)") == "2"; }));
    EXPECT_TRUE(on_main(app, [&] { return panel->holds_keyboard(); }));

    // Each way of losing it is one focus-lost event.
    struct Loss {
      const char* how;
      std::function<void()> act;
    };
    std::vector<Loss> losses{
        {"a click on another window of ours", [] { xdotool("mousemove 700 600 click 1"); }},
        {"a click where no window of ours is", [] { xdotool("mousemove 1300 900 click 1"); }},
        {"the program hiding it", [&] { on_main(app, [&] { panel->hide(); }); }},
    };
    for (auto& loss : losses) {
      SCOPED_TRACE(loss.how);
      on_main(app, [&] { panel->show_and_make_key(); });
      ASSERT_TRUE(eventually([&] { return on_main(app, [&] { return panel->holds_keyboard(); }); }));
      EXPECT_TRUE(eventually([&] { return session.events.count("panel focused") == 1; }));
      session.events.clear();
      loss.act();
      EXPECT_TRUE(eventually([&] { return session.events.count("panel lost focus") == 1; }));
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(session.events.all(), std::vector<std::string>{"panel lost focus"});
      EXPECT_FALSE(on_main(app, [&] { return panel->holds_keyboard(); }));
      EXPECT_EQ(focused_window(), front.id);
      // Keys go where they went before the panel opened.
      int before = front.keys.load();
      xdotool("key x");
      EXPECT_TRUE(eventually([&] { return front.keys.load() == before + 1; }));
      on_main(app, [&] { panel->hide(); });
      session.events.clear();
    }
    on_main(app, [&] { gtk_widget_destroy(front.widget); });
  });
  EXPECT_EQ(status, 0);
}

// Tells GDK a compositing manager runs (by holding its selection) while it lives. Nothing blends
// on Xvfb, but the panel takes the compositor's way: an RGBA visual, opacity, no parking. A real
// compositor already running is left its selection.
class Compositor {
 public:
  Compositor() {
    gtk_init_check(nullptr, nullptr);
    if (running()) return;
    owner_ = gtk_invisible_new();
    gtk_widget_realize(owner_);
    gdk_selection_owner_set_for_display(gdk_display_get_default(), gtk_widget_get_window(owner_), atom(),
                                        GDK_CURRENT_TIME, FALSE);
    settle(true);
  }
  ~Compositor() { release(); }
  // Before the app goes: this turns the loop, and a web context that just went would then write
  // into the folder the app's session removes.
  void release() {
    if (!owner_) return;
    gdk_selection_owner_set_for_display(gdk_display_get_default(), nullptr, atom(), GDK_CURRENT_TIME, FALSE);
    gtk_widget_destroy(owner_);
    owner_ = nullptr;
    settle(false);
  }
  bool running() const { return gdk_screen_is_composited(gdk_screen_get_default()); }

 private:
  static GdkAtom atom() { return gdk_atom_intern_static_string("_NET_WM_CM_S0"); }
  void settle(bool on) {
    for (int i = 0; i < 200 && running() != on; ++i) {
      while (gtk_events_pending()) gtk_main_iteration();
      g_usleep(5000);
    }
  }
  GtkWidget* owner_ = nullptr;
};

// The alpha of what the window itself holds in its middle (an RGBA window's own pixels); -1 without.
int drawn_alpha(const App& app, const std::string& label) {
  return on_main(app, [&] {
    GdkWindow* window = gtk_widget_get_window(gtk_of(app).entry(label)->window);
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(window, gdk_window_get_width(window) / 2, gdk_window_get_height(window) / 2, 1, 1);
    if (!shot) return -1;
    int alpha = gdk_pixbuf_get_has_alpha(shot) ? gdk_pixbuf_get_pixels(shot)[3] : -1;
    g_object_unref(shot);
    return alpha;
  });
}

TEST(GtkPanel, UnderACompositorFadesByOpacityAndTakesNoClicksAtZero) {
  if (needs_display()) GTEST_SKIP() << "needs a display";
  Compositor compositor;
  ASSERT_TRUE(compositor.running());
  Session session;
  FrontWindow front;
  std::vector<double> steps;
  int status = session.run([&] {
    const App& app = session.app();
    ASSERT_TRUE(eventually([&] { return session.page_loaded(); }, 20s));
    auto converted = on_main(app, [&] { return app.panels()->convert("panel"); });
    ASSERT_TRUE(converted) << converted.error();
    auto panel = std::static_pointer_cast<GtkPanelWindow>(*converted);
    unsigned long panel_id = x_window_of(app, "panel");
    // The window was made again with an RGBA visual, its page kept and still answered.
    EXPECT_NE(output_of("xwininfo -id " + std::to_string(panel_id)).find("Depth: 32"), std::string::npos);
    EXPECT_TRUE(contains(windows_of_class("vemlo-panel"), panel_id));
    EXPECT_EQ(evaluate(app, "panel",
                       "window.__VEMLO_SHELL__.invoke('daemon_health').then(h => h.version, e => 'rejected ' + e)"),
              "9.8.7");
    GdkRectangle primary = on_main(app, [] { return primary_area(gdk_display_get_default()); });
    open_front_window(app, front, GdkRectangle{0, 0, 900, 700});
    ASSERT_TRUE(eventually([&] { return x_geometry(front.id).width == 900; }));
    evaluate(app, "panel",
             "(() => { window.__downs = 0; document.addEventListener('mousedown', () => window.__downs++);"
             " return 'ok'; })()");
    on_main(app, [&] {
      panel->set_transparent(true);
      panel->set_frame(Rect{200, double(primary.height) - 100 - 220, 380, 220}, false);
      panel->set_alpha(0);
      panel->order_front_regardless();
    });
    // In place, transparent to the eye and to clicks.
    EXPECT_TRUE(eventually([&] { return x_geometry(panel_id).x == 200 && x_geometry(panel_id).y == 100; }));
    EXPECT_FALSE(on_main(app, [&] { return panel->parked(); }));
    EXPECT_TRUE(eventually([&] { return session.page_ready(); }));
    EXPECT_TRUE(eventually([&] { return drawn_alpha(app, "panel") == 0; })) << drawn_alpha(app, "panel");
    xdotool("mousemove 390 210 click 1");
    EXPECT_TRUE(eventually([&] { return front.presses.load() == 1; }));
    EXPECT_EQ(evaluate(app, "panel", "String(window.__downs)"), "0");

    on_main(app, [&] { panel->set_alpha(1); });
    EXPECT_TRUE(eventually([&] { return drawn_alpha(app, "panel") == 255; })) << drawn_alpha(app, "panel");
    xdotool("mousemove 390 210 click 1");
    EXPECT_TRUE(eventually([&] { return evaluate(app, "panel", "String(window.__downs)") == "1"; }));
    EXPECT_EQ(front.presses.load(), 1);

    // The fade steps down to 0 and then takes no clicks; a later alpha cancels a running fade.
    on_main(app, [&] { panel->animate_alpha(0, 200ms); });
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 400ms) {
      steps.push_back(on_main(app, [&] { return panel->alpha(); }));
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(eventually([&] { return drawn_alpha(app, "panel") == 0; })) << drawn_alpha(app, "panel");
    xdotool("mousemove 390 210 click 1");
    EXPECT_TRUE(eventually([&] { return front.presses.load() == 2; }));
    EXPECT_EQ(evaluate(app, "panel", "String(window.__downs)"), "1");
    on_main(app, [&] {
      panel->animate_alpha(0.2, 200ms);
      panel->set_alpha(1);
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(on_main(app, [&] { return panel->alpha(); }), 1);
    on_main(app, [&] {
      panel->hide();
      gtk_widget_destroy(front.widget);
    });
  });
  compositor.release();
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), 0);
  auto between = std::count_if(steps.begin(), steps.end(), [](double a) { return a > 0.05 && a < 0.95; });
  EXPECT_GE(between, 3) << "the fade jumped instead of stepping";
  EXPECT_TRUE(std::is_sorted(steps.rbegin(), steps.rend())) << "the fade went back up";
}

// ---------------------------------------------------------------------------------------------
// The status item.

TEST(GtkStatusItem, RefusesAnIconItCannotRead) {
  if (needs_display()) GTEST_SKIP() << "needs a display";
  Session session;
  std::vector<std::string> errors;
  int status = session.run([&] {
    for (std::string bytes : {std::string(), std::string("not an image"), std::string("<svg xmlns="),
                              std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}) {
      auto shown = on_main(session.app(), [&] {
        GtkStatusItem item;
        auto result = item.show({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, {});
        EXPECT_EQ(item.x_window(), 0u) << "an icon was made for the tray";
        EXPECT_FALSE(item.frame());
        return result;
      });
      errors.push_back(shown ? "shown" : shown.error());
    }
  });
  EXPECT_EQ(status, 0);
  for (const auto& error : errors) EXPECT_EQ(error.rfind("the status item's icon cannot be read: ", 0), 0u) << error;
}

// The mark's strongest contrast with the tray around it (the picture's corner), 0 to 1.
double contrast(GdkPixbuf* shot) {
  double ground = luma(shot, 0, 0), most = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) most = std::max(most, std::abs(luma(shot, x, y) - ground));
  }
  return most;
}

// The backend's debug lines about the status item, while it lives.
struct StatusItemLog : Log {
  guint handler;
  StatusItemLog() {
    handler = g_log_set_handler(
        "vemlo-shell", GLogLevelFlags(G_LOG_LEVEL_DEBUG),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
          if (std::string_view(message).rfind("status item", 0) == 0) static_cast<Log*>(data)->add(message);
        },
        this);
  }
  ~StatusItemLog() { g_log_remove_handler("vemlo-shell", handler); }
};

bool inside(const GdkRectangle& inner, const GdkRectangle& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

TEST(GtkStatusItem, DocksInATrayThatComesAndGoesWithItsClicksAndMenu) {
  if (needs_display()) GTEST_SKIP() << "needs a display";
  ASSERT_FALSE(tray_window()) << "another tray host runs on this display: the test starts its own";
  Session session;
  Log clicks;
  StatusItemLog logged;
  ::testing::internal::CaptureStderr();
  int status = session.run([&] {
    const App& app = session.app();
    auto& item = static_cast<TrayChoice&>(app.status_item()).xembed();
    auto entries = [&clicks] {
      auto chose = [&clicks](std::string what) { return [&clicks, what] { clicks.add("chose " + what); }; };
      return std::vector<MenuEntry>{{"Open Vemlo", "o", std::nullopt, chose("open")},
                                    {"Start at Login", "", true, chose("login")},
                                    {"", "", std::nullopt, nullptr, true},
                                    {"Quit Vemlo", "q", std::nullopt, chose("quit")}};
    };
    // While `holding`, a press opens the panel as a held press does, and the release closes it.
    std::atomic<bool> holding{false};
    std::shared_ptr<PanelWindow> panel;
    StatusItemEvents events{[&] {
                              clicks.add("pressed");
                              if (holding) panel->show_and_make_key();
                            },
                            [&] {
                              clicks.add("released");
                              if (holding) panel->hide();
                            },
                            [&, entries] {
                              clicks.add("right clicked");
                              app.status_item().pop_up(entries());
                            }};
    auto mark = config::tray_icon();
    auto shown = on_main(app, [&] { return item.show(mark, events); });
    ASSERT_TRUE(shown) << shown.error();

    // No tray: said once, after a while, and the program goes on.
    std::this_thread::sleep_for(3500ms);
    EXPECT_FALSE(on_main(app, [&] { return item.frame(); }));

    // A tray appears: the item docks in it, under its own class name.
    auto tray = start_tray();
    auto docked = [&] { return on_main(app, [&] { return item.geometry(); }); };
    ASSERT_TRUE(eventually([&] { return docked() && docked()->width > 1; })) << "never docked";
    auto tray_id = tray_window();
    ASSERT_TRUE(tray_id);
    GdkRectangle tray_area = x_geometry(*tray_id);
    ASSERT_TRUE(eventually([&] { return inside(*docked(), x_geometry(*tray_id)); }))
        << docked()->x << "," << docked()->y << " in " << tray_area.x << "," << tray_area.y;
    GdkRectangle area = *docked();
    unsigned long own = on_main(app, [&] { return (unsigned long)(item.x_window()); });
    EXPECT_TRUE(contains(windows_of_class("vemlo"), own));
    EXPECT_TRUE(eventually([&] {
      return logged.count("status item embedded at " + std::to_string(area.x) + "," + std::to_string(area.y) + " " +
                          std::to_string(area.width) + "x" + std::to_string(area.height)) == 1;
    })) << (logged.all().empty() ? "" : logged.all().back());
    GdkRectangle primary = on_main(app, [] { return primary_area(gdk_display_get_default()); });
    EXPECT_EQ(on_main(app, [&] { return item.frame(); }), to_points(area, primary));

    // Clicks: a press and its release; a double click is two of each; a right click pops the menu.
    std::string centre = std::to_string(area.x + area.width / 2) + " " + std::to_string(area.y + area.height / 2);
    xdotool("mousemove " + centre + " click 1");
    EXPECT_TRUE(eventually([&] { return clicks.count("released") == 1; }));
    xdotool("click --repeat 2 --delay 100 1");
    EXPECT_TRUE(eventually([&] { return clicks.count("released") == 3; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(clicks.all(),
              (std::vector<std::string>{"pressed", "released", "pressed", "released", "pressed", "released"}));
    clicks.clear();
    xdotool("click 3");
    ASSERT_TRUE(eventually([&] {
      return on_main(app, [&] {
        GtkWidget* menu = item.open_menu();
        return menu && gtk_widget_get_mapped(menu);
      });
    }));
    EXPECT_EQ(clicks.all(), std::vector<std::string>{"right clicked"});
    struct Shown {
      std::vector<std::string> items;
      GdkRectangle where;
    };
    Shown menu = on_main(app, [&] {
      Shown shown;
      GList* children = gtk_container_get_children(GTK_CONTAINER(item.open_menu()));
      for (GList* it = children; it; it = it->next) {
        GtkWidget* child = GTK_WIDGET(it->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(child)) {
          shown.items.push_back("--");
          continue;
        }
        std::string text = gtk_menu_item_get_label(GTK_MENU_ITEM(child));
        guint key = 0;
        GdkModifierType mods{};
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(child))), &key, &mods);
        if (key) text += std::string(" [") + gtk_accelerator_get_label(key, mods) + "]";
        if (GTK_IS_CHECK_MENU_ITEM(child)) {
          text += gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(child)) ? " (on)" : " (off)";
        }
        shown.items.push_back(text);
      }
      g_list_free(children);
      GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(item.open_menu()));
      gdk_window_get_origin(window, &shown.where.x, &shown.where.y);
      shown.where.width = gdk_window_get_width(window);
      shown.where.height = gdk_window_get_height(window);
      return shown;
    });
    EXPECT_EQ(menu.items,
              (std::vector<std::string>{"Open Vemlo [Ctrl+O]", "Start at Login (on)", "--", "Quit Vemlo [Ctrl+Q]"}));
    // Just below the item.
    EXPECT_EQ(menu.where.y, area.y + area.height);
    EXPECT_LE(std::abs(menu.where.x - area.x), menu.where.width);
    std::this_thread::sleep_for(200ms);
    GdkPixbuf* open =
        picture(app, GdkRectangle{menu.where.x - 20, 0, menu.where.width + 40, menu.where.y + menu.where.height + 20},
                "status-item-menu.png");
    if (open) g_object_unref(open);
    // Chosen by keyboard: the second entry, once, after the menu is down.
    xdotool("key Down Down Return");
    EXPECT_TRUE(eventually([&] { return clicks.count("chose login") == 1; }));
    EXPECT_TRUE(eventually([&] { return on_main(app, [&] { return item.open_menu() == nullptr; }); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(clicks.all(), (std::vector<std::string>{"right clicked", "chose login"}));

    // A press that opens the panel while the button is still down: the release still reaches the
    // item, though the panel grabbed the pointer in between.
    auto converted = on_main(app, [&] { return app.panels()->convert("panel"); });
    ASSERT_TRUE(converted);
    panel = *converted;
    holding = true;
    clicks.clear();
    xdotool("mousemove " + centre + " mousedown 1");
    ASSERT_TRUE(eventually([&] { return on_main(app, [&] { return panel->is_visible(); }); }));
    auto& gtk_panel = static_cast<GtkPanelWindow&>(*panel);
    EXPECT_TRUE(eventually([&] { return on_main(app, [&] { return gtk_panel.holds_keyboard(); }); }));
    std::this_thread::sleep_for(300ms);
    xdotool("mouseup 1");
    EXPECT_TRUE(eventually([&] { return clicks.count("released") == 1; }, 3s)) << "the release was lost";
    EXPECT_FALSE(on_main(app, [&] { return panel->is_visible(); }));
    holding = false;

    // The tray goes away and comes back: the item leaves it and docks again, the program runs on.
    tray->stop();
    EXPECT_TRUE(eventually([&] { return !docked(); }));
    tray = start_tray();
    EXPECT_TRUE(eventually([&] {
      auto again = docked();
      auto found = tray_window();
      return again && again->width > 1 && found && inside(*again, x_geometry(*found));
    }));
    EXPECT_TRUE(eventually([&] { return logged.all().size() >= 2; }));
    tray->stop();
  });
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  std::string no_tray = "[tray] no system tray was found: the chat window and a second launch still open Vemlo\n";
  std::size_t first = said.find(no_tray);
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(no_tray, first + 1), std::string::npos) << said;
}

// GTK's and GDK's assertions while it lives, counted, not fatal.
struct Criticals {
  std::atomic<int> count{0};
  std::vector<guint> handlers;
  Criticals() {
    for (const char* domain : {"Gdk", "Gtk", "GLib-GObject"}) {
      handlers.push_back(g_log_set_handler(
          domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
          [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
            std::fprintf(stderr, "assertion: %s\n", message);
            ++static_cast<Criticals*>(data)->count;
          },
          this));
    }
  }
  ~Criticals() {
    const char* domains[] = {"Gdk", "Gtk", "GLib-GObject"};
    for (std::size_t i = 0; i < handlers.size(); ++i) g_log_remove_handler(domains[i], handlers[i]);
  }
};

TEST(GtkStatusItem, DocksBesideATrayThatWasThereWithoutAssertionsAndItsMenuKeysChoose) {
  if (needs_display()) GTEST_SKIP() << "needs a display";
  ASSERT_FALSE(tray_window()) << "another tray host runs on this display: the test starts its own";
  Session session;
  Criticals criticals;
  Log clicks;
  std::vector<std::string> classes;
  int status = session.run([&] {
    const App& app = session.app();
    auto tray = start_tray();
    ASSERT_TRUE(eventually([] { return tray_window().has_value(); }));
    auto mark = config::tray_icon();
    // Made while the tray is there, a few times over: the race it used to lose was not every time.
    for (int round = 0; round < 4; ++round) {
      auto item = std::make_shared<GtkStatusItem>();
      ASSERT_TRUE(on_main(app, [&] { return item->show(mark, {}); }));
      ASSERT_TRUE(eventually([&] { return on_main(app, [&] { return item->geometry(); }).has_value(); }));
      unsigned long own = on_main(app, [&] { return (unsigned long)(item->x_window()); });
      classes.push_back(contains(windows_of_class("vemlo"), own) ? "vemlo" : "other");
      on_main(app, [&] { item.reset(); });
      std::this_thread::sleep_for(200ms);
    }

    auto& item = static_cast<TrayChoice&>(app.status_item()).xembed();
    auto chose = [&clicks](std::string what) { return [&clicks, what] { clicks.add("chose " + what); }; };
    std::vector<MenuEntry> entries{{"Open Vemlo", "o", std::nullopt, chose("open")},
                                   {"Start at Login", "", false, chose("login")},
                                   {"", "", std::nullopt, nullptr, true},
                                   {"Quit Vemlo", "q", std::nullopt, chose("quit")}};
    StatusItemEvents events{nullptr, nullptr, [&app, entries] { app.status_item().pop_up(entries); }};
    ASSERT_TRUE(on_main(app, [&] { return item.show(mark, events); }));
    ASSERT_TRUE(eventually([&] { return on_main(app, [&] { return item.geometry(); }).has_value(); }));
    GdkRectangle area = *on_main(app, [&] { return item.geometry(); });
    std::string centre = std::to_string(area.x + area.width / 2) + " " + std::to_string(area.y + area.height / 2);
    auto menu_open = [&] {
      return on_main(app, [&] { return item.open_menu() && gtk_widget_get_mapped(item.open_menu()); });
    };
    // key -> what it chose; a key no item shows leaves the menu open.
    for (auto [key, expected] : std::vector<std::pair<std::string, std::string>>{
             {"ctrl+q", "chose quit"}, {"ctrl+o", "chose open"}, {"ctrl+x", ""}, {"q", ""}}) {
      clicks.clear();
      xdotool("mousemove " + centre + " click 3");
      ASSERT_TRUE(eventually(menu_open)) << key;
      std::this_thread::sleep_for(200ms);
      xdotool("key " + key);
      if (expected.empty()) {
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(menu_open()) << key;
        EXPECT_TRUE(clicks.all().empty()) << key;
        xdotool("key Escape");
      } else {
        EXPECT_TRUE(eventually([&] { return clicks.count(expected) == 1; })) << key;
      }
      EXPECT_TRUE(eventually([&] { return on_main(app, [&] { return item.open_menu() == nullptr; }); })) << key;
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(clicks.all(), expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected})
          << key;
    }
    tray->stop();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(classes, std::vector<std::string>(4, "vemlo"));
  EXPECT_EQ(criticals.count, 0);
}

TEST(GtkStatusItem, ReadsOnLightAndDarkTraysAtEachOpacityAndPressed) {
  if (needs_display()) GTEST_SKIP() << "needs a display";
  ASSERT_FALSE(tray_window()) << "another tray host runs on this display: the test starts its own";
  Session session;
  StatusItemLog logged;
  // tray -> look -> (contrast of the mark with the tray, change at the plate's edge)
  std::map<std::string, std::map<std::string, std::pair<double, double>>> seen;
  int status = session.run([&] {
    const App& app = session.app();
    auto& item = static_cast<TrayChoice&>(app.status_item()).xembed();
    // The usual start: the tray is there first. The item docks once, named before it does.
    auto tray = start_tray(false);
    ASSERT_TRUE(eventually([] { return tray_window().has_value(); }));
    auto shown = on_main(app, [&] { return item.show(config::tray_icon(), {}); });
    ASSERT_TRUE(shown) << shown.error();
    for (bool dark : {false, true}) {
      std::string tray_name = dark ? "dark" : "light";
      if (dark) tray = start_tray(true);
      ASSERT_TRUE(eventually([&] {
        auto area = on_main(app, [&] { return item.geometry(); });
        return area && area->width > 1;
      }));
      if (!dark) {
        EXPECT_TRUE(eventually([&] { return logged.all().size() == 1; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(logged.all().size(), 1u);
        EXPECT_EQ(logged.all().front().rfind("status item embedded at ", 0), 0u) << logged.all().front();
      }
      GdkRectangle area = *on_main(app, [&] { return item.geometry(); });
      struct Look {
        std::string name;
        double alpha;
        bool highlighted;
      };
      for (const Look& look :
           {Look{"alpha-1", 1, false}, Look{"alpha-0.5", 0.5, false}, Look{"highlighted", 1, true}}) {
        on_main(app, [&] {
          item.set_alpha(look.alpha);
          item.set_highlighted(look.highlighted);
        });
        std::this_thread::sleep_for(300ms);
        GdkPixbuf* shot = picture(app, area, "status-item-" + tray_name + "-tray-" + look.name + ".png");
        ASSERT_TRUE(shot);
        seen[tray_name][look.name] = {contrast(shot), std::abs(luma(shot, area.width / 2, 1) - luma(shot, 0, 0))};
        g_object_unref(shot);
      }
      on_main(app, [&] {
        item.set_alpha(1);
        item.set_highlighted(false);
      });
      tray->stop();
      ASSERT_TRUE(eventually([&] { return !on_main(app, [&] { return item.geometry(); }); }));
    }
  });
  EXPECT_EQ(status, 0);
  for (const char* tray : {"light", "dark"}) {
    SCOPED_TRACE(tray);
    auto& looks = seen[tray];
    EXPECT_GT(looks["alpha-1"].first, 0.5);
    EXPECT_LT(looks["alpha-0.5"].first, 0.75 * looks["alpha-1"].first);
    EXPECT_GT(looks["alpha-0.5"].first, 0.25);
    EXPECT_LT(looks["alpha-1"].second, 0.02);
    EXPECT_GT(looks["highlighted"].second, 0.05);
  }
}

}  // namespace
}  // namespace platform::gtk
