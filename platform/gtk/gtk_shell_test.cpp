// The real backend with the real built pages, under a display: the app's scheme, the policy,
// the page bridge both ways, and a picture of each page.
#include "gtk_shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "app_core.hpp"
#include "gtk_testing.hpp"
#include "config/config.hpp"
#include "platform/builder.hpp"

// Last: Xlib's macros would clash with the test framework's names.
#include <gdk/gdkx.h>
#undef Bool
#undef None
#undef Status

extern char** environ;

namespace platform::gtk {
namespace {

using namespace std::chrono_literals;
using testing::evaluate;
using testing::gtk_of;
using testing::output_of;

struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> names;

  void add(const std::string& name) {
    std::lock_guard lock(mu);
    names.push_back(name);
    cv.notify_all();
  }
  bool wait_for(const std::string& name, std::chrono::seconds limit = 20s, long times = 1) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return std::count(names.begin(), names.end(), name) >= times; });
  }
  long count(const std::string& name) {
    std::lock_guard lock(mu);
    return std::count(names.begin(), names.end(), name);
  }
};



bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Whether a window's page is drawn without GPU compositing.
std::string drawing(const App& app, const std::string& label) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto result = answer->get_future();
  app.post([&app, label, answer] {
    Entry* entry = gtk_of(app).entry(label);
    if (!entry) return answer->set_value("<no window>");
    auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(entry->view));
    answer->set_value(policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER ? "software" : "composited");
  });
  return result.wait_for(10s) == std::future_status::ready ? result.get() : "<timeout>";
}

// Saves what a window's page shows as a PNG.
bool snapshot(const App& app, const std::string& label, const std::string& path) {
  auto saved = std::make_shared<std::promise<bool>>();
  auto result = saved->get_future();
  struct Job {
    std::shared_ptr<std::promise<bool>> saved;
    std::string path;
  };
  app.post([&app, label, job = new Job{saved, path}] {
    Entry* entry = gtk_of(app).entry(label);
    if (!entry) {
      job->saved->set_value(false);
      delete job;
      return;
    }
    webkit_web_view_get_snapshot(
        entry->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          auto* job = static_cast<Job*>(data);
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
          bool ok = surface && cairo_surface_write_to_png(surface, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
          if (surface) cairo_surface_destroy(surface);
          job->saved->set_value(ok);
          delete job;
        },
        job);
  });
  return result.wait_for(10s) == std::future_status::ready && result.get();
}

TEST(GtkShell, HostsTheBuiltPagesUnderThePolicyWithTheBridgeBothWays) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  char data_home[] = "/tmp/vemlo-gtk-XXXXXX";
  ASSERT_NE(mkdtemp(data_home), nullptr);
  std::filesystem::path artifacts = std::getenv("VEMLO_ARTIFACTS") ? std::getenv("VEMLO_ARTIFACTS") : data_home;
  std::filesystem::create_directories(artifacts);

  Calls calls;
  std::string program = "vemlo-desktop";
  char* argv[] = {program.data()};
  Builder builder(1, argv, Environment::of({{"XDG_DATA_HOME", data_home}}));
  builder.on_command([&calls](const App&, Invocation& call) {
    calls.add(call.command + "@" + call.window);
    if (call.command == "daemon_health") {
      call.reply.resolve_json(R"({"state":"up","version":"9.8.7"})");
      return true;
    }
    if (call.command == "panel_ready") {
      call.reply.resolve(nullptr);
      return true;
    }
    return false;
  });
  auto config = config::build();
  ASSERT_TRUE(config);
  config->windows[0].visible = true;  // the hidden panel, shown for the picture
  auto built = builder.build(*config);
  ASSERT_TRUE(built) << built.error();
  App app = *built;

  std::map<std::string, std::string> seen;
  std::thread script([&] {
    // The page listens, asks for its snapshot, paints it and reports its first frame.
    EXPECT_TRUE(calls.wait_for("panel_ready@panel"));
    EXPECT_TRUE(calls.wait_for("daemon_health@panel"));
    seen["after snapshot"] = evaluate(app, "panel", "document.body.innerText");

    app.emit("daemon://health", {{"state", "down"}, {"reason", "not running"}});
    eventually([&] { return evaluate(app, "panel", "document.body.innerText").find("not running") != std::string::npos; });
    seen["after event"] = evaluate(app, "panel", "document.body.innerText");

    seen["inline script"] = evaluate(app, "panel",
                                     "(() => { window.__inline = 'blocked';"
                                     " const s = document.createElement('script');"
                                     " s.textContent = 'window.__inline = \"ran\"';"
                                     " document.head.appendChild(s); return window.__inline; })()");
    seen["command from a page script"] = evaluate(
        app, "panel", "window.__VEMLO_SHELL__.invoke('nope').then(() => 'resolved', (e) => 'rejected: ' + e)");
    // A frame without the bridge script posts on its own: it has no token and is not answered.
    seen["iframe call"] = evaluate(app, "panel",
                                   "(async () => { const f = document.createElement('iframe');"
                                   " document.body.appendChild(f);"
                                   " const w = f.contentWindow; const h = w.webkit && w.webkit.messageHandlers &&"
                                   " w.webkit.messageHandlers.vemlo;"
                                   " if (!h) return 'no channel';"
                                   " try { await h.postMessage(JSON.stringify({kind: 'command', name: 'daemon_health',"
                                   " args: {}})); return 'answered'; } catch (e) { return 'rejected: ' + (e.message || e); }"
                                   " finally { f.remove(); } })()");
    seen["panel picture"] = snapshot(app, "panel", (artifacts / "panel-webkit.png").string()) ? "saved" : "failed";

    // The chat page at a client-side route: no asset of that name, the index takes it.
    EXPECT_TRUE(app.create_window(WindowConfig{.label = "chat", .url = "chat/abc-123", .width = 1100, .height = 760,
                                               .background = "#111111", .dark = true}));
    // No daemon here: the page's own start-up screen shows, at the route it was opened at.
    eventually([&] { return evaluate(app, "chat", "document.body.innerText").find("Vemlo") != std::string::npos; });
    seen["chat text"] = evaluate(app, "chat", "document.body.innerText");
    seen["chat origin"] = evaluate(app, "chat", "location.href");
    seen["chat drawing"] = drawing(app, "chat");
    seen["panel drawing"] = drawing(app, "panel");
    seen["chat command"] = evaluate(
        app, "chat", "window.__VEMLO_SHELL__.invoke('daemon_health').then(() => 'resolved', (e) => 'rejected: ' + e)");
    seen["chat picture"] = snapshot(app, "chat", (artifacts / "chat-webkit.png").string()) ? "saved" : "failed";
    app.exit(0);
  });

  int status = app.run([](const App&, const RunEvent&) {});
  script.join();
  EXPECT_EQ(status, 0);

  // WebKit takes the caret's blinking from GTK's settings and never stops it on its own; with the
  // blink off it draws the page at every display refresh instead. The caret blinks, once in days,
  // at a time GTK's own text widgets can still multiply by 3 in an int.
  gboolean blink = FALSE;
  int blink_ms = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blink, "gtk-cursor-blink-time", &blink_ms, nullptr);
  EXPECT_TRUE(blink);
  EXPECT_GE(blink_ms, 24 * 3600 * 1000);
  EXPECT_LE(blink_ms, G_MAXINT / 3);

  EXPECT_NE(seen["after snapshot"].find("9.8.7"), std::string::npos) << seen["after snapshot"];
  EXPECT_NE(seen["after event"].find("not running"), std::string::npos) << seen["after event"];
  EXPECT_EQ(seen["inline script"], "blocked");
  EXPECT_EQ(seen["command from a page script"], "rejected: Command nope not found");
  EXPECT_TRUE(seen["iframe call"] == "no channel" ||
              seen["iframe call"] == "rejected: calls are answered only for the app's own pages")
      << seen["iframe call"];
  EXPECT_EQ(seen["panel picture"], "saved");
  EXPECT_NE(seen["chat text"].find("Vemlo"), std::string::npos) << seen["chat text"];
  EXPECT_EQ(seen["chat text"].find("Not found"), std::string::npos) << seen["chat text"];
  EXPECT_EQ(seen["chat origin"], "vemlo://localhost/chat/abc-123");
  // GPU compositing would cost the shared web process about 100 MB.
  EXPECT_EQ(seen["chat drawing"], "software");
  EXPECT_EQ(seen["panel drawing"], "software");
  EXPECT_EQ(seen["chat command"], "rejected: Command daemon_health not allowed on window chat");
  EXPECT_EQ(seen["chat picture"], "saved");
  std::filesystem::remove_all(data_home);
}

// Whether a window manager runs: the window the root names for it exists and names itself (a manager
// that ended may leave the root's property behind).
bool window_manager_runs() {
  std::string root = output_of("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null");
  auto at = root.find("# ");
  if (at == std::string::npos) return false;
  std::string id = root.substr(at + 2, root.find_first_of(" \n", at + 2) - at - 2);
  return output_of("xprop -id " + id + " _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("# " + id) != std::string::npos;
}

// A window manager for the test's display (openbox), unless one runs there already; ended by its pid.
struct WindowManager {
  pid_t pid = 0;
  WindowManager() {
    if (window_manager_runs()) return;
    char name[] = "openbox";
    char* argv[] = {name, nullptr};
    if (posix_spawnp(&pid, name, nullptr, nullptr, argv, environ) != 0) pid = 0;
    eventually([] { return window_manager_runs(); }, 10s);
  }
  ~WindowManager() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

struct Placed {
  GdkRectangle root{};  // on the screen
  GdkRectangle page{};  // in the page's pixels
};

Placed placed(GtkWidget* button, GtkWidget* page) {
  Placed p;
  GtkAllocation a{};
  gtk_widget_get_allocation(button, &a);
  gdk_window_get_origin(gtk_widget_get_window(button), &p.root.x, &p.root.y);
  p.root = GdkRectangle{p.root.x + a.x, p.root.y + a.y, a.width, a.height};
  gtk_widget_translate_coordinates(button, page, 0, 0, &p.page.x, &p.page.y);
  p.page.width = a.width;
  p.page.height = a.height;
  return p;
}

// The chat window's own title bar: GTK draws the frame (the window manager is asked for none), and
// the system's buttons lie in the room the page keeps free, centred in its bar, each doing what the
// window manager's would.
TEST(GtkShell, APageTitleBarHasTheWindowButtonsInItsRoomAndNoOtherTitleBar) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  WindowManager manager;
  char data_home[] = "/tmp/vemlo-gtk-XXXXXX";
  ASSERT_NE(mkdtemp(data_home), nullptr);
  std::string program = "vemlo-desktop";
  char* argv[] = {program.data()};
  Builder builder(1, argv, Environment::of({{"XDG_DATA_HOME", data_home}}));
  Calls events;
  builder.on_window_event([&events](const App&, const Window& window, const WindowEvent& event) {
    if (std::holds_alternative<CloseRequested>(event)) events.add(window.label() + " close requested");
    if (std::holds_alternative<Destroyed>(event)) events.add(window.label() + " destroyed");
  });
  auto config = config::build();
  ASSERT_TRUE(config);
  auto built = builder.build(*config);
  ASSERT_TRUE(built) << built.error();
  App app = *built;

  struct Seen {
    std::string motif;
    std::vector<Placed> buttons;
    bool maximized = false, restored = false, minimized = false, gone = false;
    std::vector<std::string> maximize_icons;
  } seen;
  std::thread script([&] {
    WindowConfig chat{.label = "chat", .url = "chat/abc-123", .width = 1100, .height = 760,
                      .background = "#111111", .dark = true};
    chat.page_titlebar = WindowConfig::PageTitlebar{84, 41.4};
    EXPECT_TRUE(app.create_window(chat));
    eventually([&] { return evaluate(app, "chat", "document.body.innerText").find("Vemlo") != std::string::npos; });
    std::this_thread::sleep_for(500ms);
    auto on_main = [&app](auto fn) {
      auto done = std::make_shared<std::promise<decltype(fn())>>();
      auto result = done->get_future();
      app.post([fn, done] { done->set_value(fn()); });
      return result.get();
    };
    unsigned long id = on_main([&] {
      return (unsigned long)(gdk_x11_window_get_xid(gtk_widget_get_window(gtk_of(app).entry("chat")->window)));
    });
    seen.motif = output_of("xprop -id " + std::to_string(id) + " _MOTIF_WM_HINTS 2>/dev/null");
    auto buttons = [&] {
      return on_main([&] {
        Entry* e = gtk_of(app).entry("chat");
        std::vector<Placed> all;
        for (GtkWidget* b : {e->buttons.close, e->buttons.minimize, e->buttons.maximize}) {
          all.push_back(placed(b, GTK_WIDGET(e->view)));
        }
        return all;
      });
    };
    seen.buttons = buttons();
    auto click = [](const Placed& p) {
      output_of("xdotool mousemove " + std::to_string(p.root.x + p.root.width / 2) + " " +
                std::to_string(p.root.y + p.root.height / 2) + " click 1 2>/dev/null");
    };
    auto state = [&](bool Entry::*flag) { return on_main([&] { return gtk_of(app).entry("chat")->*flag; }); };
    if (auto dir = std::getenv("VEMLO_ARTIFACTS")) {
      output_of("import -window root -crop 400x120+" + std::to_string(seen.buttons[0].root.x - 20) + "+" +
                std::to_string(std::max(0, seen.buttons[0].root.y - 40)) + " +repage " + dir +
                "/chat-window-buttons.png 2>/dev/null");
    }
    auto maximize_icon = [&] {
      return on_main([&] {
        const char* name = nullptr;
        GtkWidget* image = gtk_bin_get_child(GTK_BIN(gtk_of(app).entry("chat")->buttons.maximize));
        gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
        return std::string(name ? name : "");
      });
    };
    seen.maximize_icons.push_back(maximize_icon());
    click(seen.buttons[2]);
    seen.maximized = eventually([&] { return state(&Entry::maximized); }, 5s);
    std::this_thread::sleep_for(300ms);
    seen.maximize_icons.push_back(maximize_icon());
    click(buttons()[2]);
    seen.restored = eventually([&] { return !state(&Entry::maximized); }, 5s);
    std::this_thread::sleep_for(300ms);
    seen.maximize_icons.push_back(maximize_icon());
    std::this_thread::sleep_for(300ms);
    click(buttons()[1]);
    seen.minimized = eventually([&] { return state(&Entry::minimized); }, 5s);
    on_main([&] {
      gtk_window_present(GTK_WINDOW(gtk_of(app).entry("chat")->window));
      return true;
    });
    eventually([&] { return !state(&Entry::minimized); }, 5s);
    std::this_thread::sleep_for(500ms);
    click(buttons()[0]);
    seen.gone = eventually([&] { return !app.window("chat"); }, 5s);
    app.exit(0);
  });
  int status = app.run([](const App&, const RunEvent&) {});
  script.join();
  EXPECT_EQ(status, 0);

  // flags: decorations given; decorations: none.
  EXPECT_NE(seen.motif.find("= 0x2, 0x0, 0x0"), std::string::npos) << seen.motif;
  ASSERT_EQ(seen.buttons.size(), 3u);
  for (const auto& b : seen.buttons) {
    EXPECT_GE(b.page.x, 0);
    EXPECT_LE(b.page.x + b.page.width, 84);
    EXPECT_LE(std::abs(2 * b.page.y + b.page.height - 41.4), 2) << b.page.y << " " << b.page.height;
    EXPECT_GE(b.page.width, 16);
  }
  // Close, minimise, maximise, from the left.
  EXPECT_LT(seen.buttons[0].page.x + seen.buttons[0].page.width, seen.buttons[1].page.x + 1);
  EXPECT_LT(seen.buttons[1].page.x + seen.buttons[1].page.width, seen.buttons[2].page.x + 1);
  EXPECT_TRUE(seen.maximized);
  EXPECT_TRUE(seen.restored);
  // The button shows what it will do.
  EXPECT_EQ(seen.maximize_icons, (std::vector<std::string>{"window-maximize-symbolic", "window-restore-symbolic",
                                                           "window-maximize-symbolic"}));
  EXPECT_TRUE(seen.minimized);
  EXPECT_TRUE(seen.gone);
  // Closed as the window manager closes it: asked first, then gone.
  EXPECT_EQ(events.count("chat close requested"), 1);
  EXPECT_EQ(events.count("chat destroyed"), 1);
  std::filesystem::remove_all(data_home);
}

// Ending the web process under the panel, as a crash would: the page comes back, three times in a
// minute, and then stays closed.
TEST(GtkShell, APageWhoseWebProcessEndsIsLoadedAgainAtMostThreeTimesAMinute) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  char data_home[] = "/tmp/vemlo-gtk-XXXXXX";
  ASSERT_NE(mkdtemp(data_home), nullptr);
  Calls calls;
  std::string program = "vemlo-desktop";
  char* argv[] = {program.data()};
  Builder builder(1, argv, Environment::of({{"XDG_DATA_HOME", data_home}}));
  builder.on_command([&calls](const App&, Invocation& call) {
    calls.add(call.command);
    call.reply.resolve_json(call.command == "daemon_health" ? R"({"state":"up","version":"1"})" : "null");
    return true;
  });
  auto config = config::build();
  ASSERT_TRUE(config);
  config->windows[0].visible = true;  // a hidden page draws no frame to report
  auto built = builder.build(*config);
  ASSERT_TRUE(built) << built.error();
  App app = *built;

  auto end_web_process = [&app] {
    app.post([&app] {
      if (Entry* panel = gtk_of(app).entry("panel")) webkit_web_view_terminate_web_process(panel->view);
    });
  };
  std::vector<long> ready;
  std::string page_after;
  ::testing::internal::CaptureStderr();
  std::thread script([&] {
    ready.push_back(calls.wait_for("panel_ready", 20s) ? calls.count("panel_ready") : 0);
    for (long round = 2; round <= 4; ++round) {
      end_web_process();
      ready.push_back(calls.wait_for("panel_ready", 20s, round) ? calls.count("panel_ready") : 0);
    }
    page_after = evaluate(app, "panel", "document.body.innerText");
    end_web_process();
    std::this_thread::sleep_for(3s);
    ready.push_back(calls.count("panel_ready"));
    app.exit(0);
  });
  int status = app.run([](const App&, const RunEvent&) {});
  script.join();
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ready, (std::vector<long>{1, 2, 3, 4, 4}));
  EXPECT_NE(page_after.find("Vemlo"), std::string::npos) << page_after;
  EXPECT_NE(said.find("[webview] the panel page's web process was ended; loading the page again\n"), std::string::npos)
      << said;
  EXPECT_NE(said.find("[webview] the panel page's web process was ended again; the page stays closed\n"),
            std::string::npos)
      << said;
  std::filesystem::remove_all(data_home);
}

}  // namespace
}  // namespace platform::gtk

namespace platform::gtk {
namespace {

// The colour at the middle of a view as GTK draws it now (the draw signal, as an expose runs it).
struct Drawn {
  guint32 rgb = 0;
  bool by_webkit = false;  // WebKit's own drawing ran (a handler after its class handler saw it)
};

Drawn draw_now(GtkWidget* view, bool* webkit_drew) {
  *webkit_drew = false;
  int w = gtk_widget_get_allocated_width(view);
  int h = gtk_widget_get_allocated_height(view);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(w, 1), std::max(h, 1));
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(view, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  auto* row = cairo_image_surface_get_data(surface) + cairo_image_surface_get_stride(surface) * (h / 2);
  Drawn drawn{reinterpret_cast<guint32*>(row)[w / 2] & 0xffffff, *webkit_drew};
  cairo_surface_destroy(surface);
  return drawn;
}

// A window shown while its page loads (the chat window, each time it opens): until the load ends its
// view is its background colour and WebKit is not asked to draw it. WebKit, drawing in software,
// would hold the main thread for up to half a second waiting on a web process that itself waits on
// the page's files, which the main thread serves. Once the load is over WebKit draws the page.
TEST(GtkShell, AViewIsItsBackgroundUntilItsFirstLoadEndsThenWebKitDrawsThePage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  char data_home[] = "/tmp/vemlo-gtk-XXXXXX";
  ASSERT_NE(mkdtemp(data_home), nullptr);
  std::string program = "vemlo-desktop";
  char* argv[] = {program.data()};
  Builder builder(1, argv, Environment::of({{"XDG_DATA_HOME", data_home}}));
  builder.on_command([](const App&, Invocation& call) {
    call.reply.resolve_json(call.command == "daemon_health" ? R"({"state":"up","version":"1"})" : "null");
    return true;
  });
  auto config = config::build();
  ASSERT_TRUE(config);
  auto built = builder.build(*config);
  ASSERT_TRUE(built) << built.error();
  App app = *built;

  struct Seen {
    bool webkit_drew = false;
    std::vector<std::pair<std::string, Drawn>> during;  // drawn at each step of the load before it ends
    Drawn after;
  };
  auto seen = std::make_shared<Seen>();
  std::promise<void> opened;
  std::thread script([&] {
    app.post([&] {
      // The chat page paints #111111 all over; the window's background is another colour.
      EXPECT_TRUE(app.create_window(WindowConfig{.label = "chat", .url = "index.html", .width = 800, .height = 500,
                                                 .background = "#204060", .dark = true}));
      Entry* entry = gtk_of(app).entry("chat");
      GtkWidget* view = GTK_WIDGET(entry->view);
      g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                               static_cast<Seen*>(data)->webkit_drew = true;
                               return FALSE;
                             }),
                             seen.get());
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                         auto* s = static_cast<Seen*>(data);
                         const char* step = event == WEBKIT_LOAD_STARTED     ? "started"
                                            : event == WEBKIT_LOAD_COMMITTED ? "committed"
                                            : event == WEBKIT_LOAD_FINISHED  ? "finished"
                                                                             : "redirected";
                         s->during.emplace_back(step, draw_now(GTK_WIDGET(v), &s->webkit_drew));
                       }),
                       seen.get());
      opened.set_value();
    });
    opened.get_future().wait();
    // Then WebKit draws the page's own colour, once its web process has a frame.
    eventually([&] {
      auto done = std::make_shared<std::promise<Drawn>>();
      auto got = done->get_future();
      app.post([&app, seen, done] {
        Entry* entry = gtk_of(app).entry("chat");
        done->set_value(entry ? draw_now(GTK_WIDGET(entry->view), &seen->webkit_drew) : Drawn{});
      });
      seen->after = got.wait_for(10s) == std::future_status::ready ? got.get() : Drawn{};
      return seen->after.rgb == 0x111111;
    });
    app.exit(0);
  });
  int status = app.run([](const App&, const RunEvent&) {});
  script.join();
  EXPECT_EQ(status, 0);

  std::vector<std::string> steps;
  for (const auto& [step, drawn] : seen->during) {
    steps.push_back(step);
    EXPECT_EQ(drawn.rgb, 0x204060u) << step;
    EXPECT_FALSE(drawn.by_webkit) << step;
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"started", "committed", "finished"}));
  EXPECT_EQ(seen->after.rgb, 0x111111u);
  EXPECT_TRUE(seen->after.by_webkit);
  std::filesystem::remove_all(data_home);
}

}  // namespace
}  // namespace platform::gtk
