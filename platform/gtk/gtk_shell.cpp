/*
 * Assembles the GTK backend and runs its windows on a single thread, the one that built the shell.
 * Work from other threads goes through a locked queue, which an idle callback empties inside the
 * GTK main loop; window calls use the same route and wait for their answer. Each window has an
 * entry, touched on the main thread alone, and its label is also kept in a locked set for other
 * threads to read. GTK signals turn into host events, and a window's destruction removes both
 * records before the host is told.
 */
#include "gtk_shell.hpp"

#include <glib-unix.h>

#include "backend.hpp"
#include "desktop_session.hpp"
#include "gtk_desktop.hpp"
#include "gtk_panel.hpp"
#include "gtk_power.hpp"
#include "gtk_screens.hpp"
#include "tray_choice.hpp"
#include "view_settings.hpp"
#include "support/process.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace platform {

// The steps before gtk_init_check must stay there: the allowed GDK backends count only until a
// display is opened. The shell is made first because the desktop and the panel converter are built
// on a reference to it.
support::Result<Backend> make_backend(Host& host) {
  g_set_prgname("vemlo-desktop");
  g_set_application_name(host.config().product_name.c_str());
  for (const auto& name : gtk::prepare_drawing()) support::process::withhold_from_children(name);
  const auto& environment = host.environment();
  if (auto backend = gtk::toolkit_backend(environment)) gdk_set_allowed_backends(backend);
  if (!gtk_init_check(nullptr, nullptr)) {
    return support::error("cannot open display: " + host.environment().get("DISPLAY").value_or(""));
  }
  g_debug("toolkit on %s", G_OBJECT_TYPE_NAME(gdk_display_get_default()));
  gtk::set_toolkit_defaults();
  auto shell = std::make_shared<gtk::GtkShell>(host);
  return Backend{shell,
                 std::make_shared<gtk::GtkScreens>(),
                 std::make_shared<gtk::GtkPower>(),
                 std::make_shared<gtk::GtkDesktop>(*shell),
                 std::make_shared<gtk::TrayChoice>(gtk::session_bus_address(environment),
                                                   gtk::status_icon_folder(environment)),
                 std::make_shared<gtk::GtkPanelConverter>(*shell)};
}

}  // namespace platform

namespace platform::gtk {

namespace {

// GLib calls this from the main loop, not from inside the signal handler, so it may call into the
// host freely. Continuing keeps the source alive, so a second signal is also reported.
gboolean on_quit_signal(gpointer data) {
  static_cast<GtkShell*>(data)->host().quit_requested(false);
  return G_SOURCE_CONTINUE;
}

gboolean on_hangup(gpointer data) {
  static_cast<GtkShell*>(data)->host().quit_requested(true);
  return G_SOURCE_CONTINUE;
}

void set_default_icon(const Icon& icon) {
  // Four bytes a pixel: a 32 by 32 icon must hold exactly 4096. The cast widens the product to
  // size_t before it is multiplied.
  if (icon.width == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return;
  // The bytes are borrowed, not copied, so the icon's buffer must stay alive and unchanged for as
  // long as GTK keeps the default icon. The two unrefs below drop only this function's own
  // references.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                int(icon.height), int(icon.width * 4));
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace

// The constructing thread is recorded as the main thread, so it must also be the one that calls
// run().
GtkShell::GtkShell(Host& host) : host_(host), main_thread_(std::this_thread::get_id()) {
  set_default_icon(host.config().default_icon);
  // The system's quit request; the session's end (a hang-up) ends the program at once.
  g_unix_signal_add(SIGTERM, on_quit_signal, this);
  g_unix_signal_add(SIGINT, on_quit_signal, this);
  g_unix_signal_add(SIGHUP, on_hangup, this);
}

int GtkShell::run(std::function<void()> on_ready) {
  // on_ready runs without the lock, so it can post work itself. Whatever was posted until then has
  // only been queued, with no drain scheduled; setting ready_ and scheduling one under the same
  // lock leaves no post behind.
  auto* ready = new std::function<void()>([this, on_ready = std::move(on_ready)] {
    on_ready();
    std::lock_guard lock(queue_mu_);
    ready_ = true;
    if (!queue_.empty() && !drain_scheduled_) {
      drain_scheduled_ = true;
      g_idle_add(&GtkShell::drain, this);
    }
  });
  // The high priority puts this ahead of ordinary idle work. The destroy callback frees the
  // heap-allocated function once the source is removed.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      ready, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // A stop that came before this point found no loop to quit, so entering one now would never end.
  if (!stopped_) gtk_main();
  return exit_code_;
}

void GtkShell::stop(int code) {
  // The first call wins: after stop(0), a later stop(1) changes nothing and run() still returns 0.
  if (stopped_.exchange(true)) return;
  exit_code_ = code;
  std::deque<std::function<void()>> dropped;
  {
    // stopped_ is set before the lock is taken, and post() checks it under that lock. A racing
    // post is therefore either in the queue swapped out here or refused. The dropped functions are
    // destroyed after unlocking, since their destructors may run other code.
    std::lock_guard lock(queue_mu_);
    dropped.swap(queue_);
  }
  dropped.clear();  // breaks the promises of anyone waiting on them
  if (gtk_main_level() > 0) gtk_main_quit();
}

bool GtkShell::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// True means queued, not run. At most one drain is pending: three posts in a row add one idle
// source, which takes all three in order.
bool GtkShell::post(std::function<void()> fn) {
  std::lock_guard lock(queue_mu_);
  if (stopped_) return false;
  queue_.push_back(std::move(fn));
  if (ready_ && !drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add(&GtkShell::drain, this);
  }
  return true;
}

gboolean GtkShell::drain(gpointer self) {
  static_cast<GtkShell*>(self)->drain_queue();
  return G_SOURCE_REMOVE;
}

// The flag is cleared together with the swap, so a function that posts while the batch runs
// schedules a new drain and its work lands in the next batch. Running the batch unlocked is what
// lets it post without deadlock.
void GtkShell::drain_queue() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mu_);
    drain_scheduled_ = false;
    batch.swap(queue_);
  }
  for (auto& fn : batch) {
    // A function in the batch may have called stop(); those after it are then not run.
    if (stopped_) return;
    fn();
  }
}

// Nothing joins the thread, so the task must own whatever it uses or be sure that it outlives the
// task.
void GtkShell::spawn(std::function<void()> task) { std::thread(std::move(task)).detach(); }

// On the main thread fn is called directly, because waiting there for the queue would block the
// very loop that empties it. From elsewhere the caller blocks for the result, and a post refused
// after stop() becomes an error.
support::Status GtkShell::on_main(const std::function<support::Status()>& fn) {
  if (is_main_thread()) return fn();
  auto done = std::make_shared<std::promise<support::Status>>();
  auto result = done->get_future();
  if (!post([fn, done] { done->set_value(fn()); })) return support::error("the event loop has ended");
  try {
    return result.get();
  } catch (const std::future_error&) {
    return support::error("the event loop has ended");
  }
}

// Main thread only, as entries_ has no lock. The pointer lasts until forget() removes that label.
Entry* GtkShell::entry(const std::string& label) {
  auto it = entries_.find(label);
  return it == entries_.end() ? nullptr : it->second.get();
}

// The lookup happens on the main thread, in the same step as fn, so the window cannot go away
// between the two.
support::Status GtkShell::with_entry(const std::string& label, const std::function<support::Status(Entry&)>& fn) {
  return on_main([this, &label, &fn]() -> support::Status {
    Entry* e = entry(label);
    if (!e) return support::error("no window labelled " + label);
    return fn(*e);
  });
}

WebKitWebContext* GtkShell::context() {
  if (!context_) context_ = make_context(*this);
  return context_;
}

// Looks the entry up directly instead of going through on_main, so it must be called on the main
// thread. An event for a window that is gone is dropped silently.
void GtkShell::deliver(const std::string& label, const std::string& event, const std::string& json) {
  Entry* e = entry(label);
  if (!e || !e->view) return;
  std::string script = delivery_script(event, json);
  webkit_web_view_evaluate_javascript(e->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

support::Status GtkShell::set_activation_policy(ActivationPolicy policy) {
  // No Dock on Linux: the policy is kept so the program can ask for it back.
  return on_main([this, policy]() -> support::Status {
    policy_ = policy;
    return {};
  });
}

// Reads the label set under its own mutex, so another thread gets an answer without waiting for
// the main loop.
bool GtkShell::has_window(const std::string& label) {
  std::lock_guard lock(labels_mu_);
  return labels_.count(label) > 0;
}

std::vector<std::string> GtkShell::window_labels() {
  std::lock_guard lock(labels_mu_);
  return {labels_.begin(), labels_.end()};
}

// The label must not be a reference to the entry's own string: it is used again after the entry
// has been freed.
void GtkShell::forget(const std::string& label) {
  entries_.erase(label);
  std::lock_guard lock(labels_mu_);
  labels_.erase(label);
}

support::Status GtkShell::create_window(const WindowConfig& config) {
  return on_main([this, &config] { return build_window(config); });
}

namespace {

// One object serves all the handlers of a window. It carries the label, not an Entry pointer, so a
// handler that runs after forget() finds nothing instead of a dangling entry.
struct Signals {
  GtkShell* shell;
  std::string label;
};

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  s->shell->host().window_event(s->label, Focused{true});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  s->shell->host().window_event(s->label, Focused{false});
  return FALSE;
}

// new_window_state is the full set of flags, not just the changed ones, so each field is simply
// overwritten.
gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  if (Entry* e = s->shell->entry(s->label)) {
    auto state = event->new_window_state;
    e->maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    e->fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    e->minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    e->above = state & GDK_WINDOW_STATE_ABOVE;
  }
  return FALSE;
}

// Sizes are in GTK's logical units: a window 800 wide on a display with scale factor 2 reports
// 800, not 1600.
void on_size(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  s->shell->host().window_event(s->label, Resized{double(allocation->width), double(allocation->height)});
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  s->shell->host().window_event(s->label, CloseRequested{});
  return FALSE;  // let it close
}

// The order matters: the window is forgotten first, so a host handling Destroyed no longer finds
// it. The labels are counted only after that event, so a window opened in response to it prevents
// last_window_closed.
void on_destroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  GtkShell* shell = s->shell;
  std::string label = s->label;
  shell->forget(label);
  shell->host().window_event(label, Destroyed{});
  if (shell->window_labels().empty()) shell->host().last_window_closed();
}

// Transparency wins over any given colour, and no colour means opaque white. "#204060" gives about
// 0.125, 0.251, 0.376 with alpha 1.
GdkRGBA parse_colour(const std::optional<std::string>& text, bool transparent) {
  GdkRGBA colour{1, 1, 1, 1};
  if (transparent) return GdkRGBA{0, 0, 0, 0};
  if (text) gdk_rgba_parse(&colour, text->c_str());
  return colour;
}

}  // namespace

support::Status GtkShell::build_window(const WindowConfig& config) {
  if (entry(config.label)) return support::error("a window labelled " + config.label + " already exists");
  auto owned = std::make_unique<Entry>();
  Entry& e = *owned;
  e.label = config.label;
  e.config = config;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  e.window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, config.title.value_or(host_.config().product_name).c_str());
  gtk_window_set_default_size(w, int(config.width), int(config.height));
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, config.skip_taskbar);
  gtk_window_set_focus_on_map(w, config.focus);
  // GTK takes both minimums together, so a missing one becomes 0: a minimum width of 400 alone
  // gives 400 by 0.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = int(config.min_width.value_or(0));
    hints.min_height = int(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.dark) use_dark_frame(w);
  if (config.transparent) {
    // The visual has to be set before the window is realized. Where the screen has no visual with
    // alpha, the default one stays.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  }

  // While the view is being made, the entry is not yet in entries_ and its view is still null.
  WebKitWebView* view = make_view(*this, e);
  e.view = view;
  GdkRGBA background = parse_colour(config.background, config.transparent);
  webkit_web_view_set_background_color(view, &background);
  // A window that is not resizable by the user keeps the configured size.
  gtk_widget_set_size_request(GTK_WIDGET(view), config.resizable ? -1 : int(config.width),
                              config.resizable ? -1 : int(config.height));
  if (config.page_titlebar) {
    e.buttons = add_page_titlebar(w, GTK_WIDGET(view), *config.page_titlebar);
  } else {
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
  }

  // Owned by the "destroy" connection below, whose closure notifier deletes it.
  auto* signals = new Signals{this, config.label};
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), signals);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), signals);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), signals);
  g_signal_connect(window, "size-allocate", G_CALLBACK(on_size), signals);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), signals);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), signals,
                        [](gpointer data, GClosure*) { delete static_cast<Signals*>(data); }, GConnectFlags(0));

  // Registered before the page loads and the window shows, so handlers running from then on can
  // look it up. Only the unique_ptr moves; the Entry stays where it is.
  entries_[config.label] = std::move(owned);
  {
    std::lock_guard lock(labels_mu_);
    labels_.insert(config.label);
  }
  std::string uri = kOrigin + config.url;
  webkit_web_view_load_uri(view, uri.c_str());
  if (config.visible) {
    gtk_widget_show(window);
    if (config.focus) gtk_window_present(w);
  } else {
    // Gives a hidden window its GDK window without putting it on the screen; gtk_window_close, for
    // one, acts only on a realized window.
    gtk_widget_realize(window);
  }
  return {};
}

support::Status GtkShell::show(const std::string& label) {
  return with_entry(label, [](Entry& e) -> support::Status {
    gtk_widget_show(e.window);
    return {};
  });
}

support::Status GtkShell::hide(const std::string& label) {
  return with_entry(label, [](Entry& e) -> support::Status {
    gtk_widget_hide(e.window);
    return {};
  });
}

support::Status GtkShell::unminimize(const std::string& label) {
  return with_entry(label, [](Entry& e) -> support::Status {
    gtk_window_deiconify(GTK_WINDOW(e.window));
    return {};
  });
}

// Presenting also shows a hidden window and restores a minimized one.
support::Status GtkShell::set_focus(const std::string& label) {
  return with_entry(label, [](Entry& e) -> support::Status {
    gtk_window_present(GTK_WINDOW(e.window));
    return {};
  });
}

// Success means the close was asked for, not that it is done: GTK sends the delete event later
// from the loop, and on_delete and on_destroy follow.
support::Status GtkShell::close(const std::string& label) {
  return with_entry(label, [](Entry& e) -> support::Status {
    gtk_window_close(GTK_WINDOW(e.window));
    return {};
  });
}

// False also stands for an unknown label or an ended loop. A minimized window still counts as
// visible.
bool GtkShell::is_visible(const std::string& label) {
  bool visible = false;
  (void)with_entry(label, [&visible](Entry& e) -> support::Status {
    visible = gtk_widget_get_visible(e.window);
    return {};
  });
  return visible;
}

// Success means the script was handed to WebKit. With no callback given, its result and any
// exception it throws go unreported.
support::Status GtkShell::eval(const std::string& label, const std::string& script) {
  return with_entry(label, [&script](Entry& e) -> support::Status {
    webkit_web_view_evaluate_javascript(e.view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return {};
  });
}

}  // namespace platform::gtk
