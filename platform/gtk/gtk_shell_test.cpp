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

#include "app_core.hpp"
#include "gtk_testing.hpp"
#include "config/config.hpp"
#include "platform/builder.hpp"

// Last: Xlib's macros would clash with the test framework's names.
#include <gdk/gdkx.h>
#undef Bool
#undef None
#undef Status

namespace platform::gtk {
namespace {

using namespace std::chrono_literals;
using testing::evaluate;
using testing::gtk_of;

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

// The theme variant a window asks of the window manager ("" when it asks none).
std::string theme_variant(const App& app, const std::string& label) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto result = answer->get_future();
  app.post([&app, label, answer] {
    Entry* entry = gtk_of(app).entry(label);
    GdkWindow* window = entry ? gtk_widget_get_window(entry->window) : nullptr;
    if (!window) return answer->set_value("<no window>");
    Display* display = GDK_WINDOW_XDISPLAY(window);
    Atom type = 0;
    int format = 0;
    unsigned long length = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, GDK_WINDOW_XID(window), XInternAtom(display, "_GTK_THEME_VARIANT", False),
                                    0, 64, False, AnyPropertyType, &type, &format, &length, &after, &data);
    answer->set_value(status == Success && data ? std::string(reinterpret_cast<char*>(data), length) : "");
    if (data) XFree(data);
  });
  return result.wait_for(10s) == std::future_status::ready ? result.get() : "<timeout>";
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
    seen["chat theme"] = theme_variant(app, "chat");
    seen["panel theme"] = theme_variant(app, "panel");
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

  // WebKit takes the caret's blinking from GTK's settings and never stops it on its own.
  gboolean blink = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blink, nullptr);
  EXPECT_FALSE(blink);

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
  EXPECT_EQ(seen["chat theme"], "dark");
  EXPECT_EQ(seen["panel theme"], "");
  // GPU compositing would cost the shared web process about 100 MB.
  EXPECT_EQ(seen["chat drawing"], "software");
  EXPECT_EQ(seen["panel drawing"], "software");
  EXPECT_EQ(seen["chat command"], "rejected: Command daemon_health not allowed on window chat");
  EXPECT_EQ(seen["chat picture"], "saved");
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
