#include "page_titlebar.hpp"

#include <cmath>

namespace platform::gtk {

namespace {

constexpr const char* kWindowClass = "vemlo-page-titlebar";
constexpr const char* kDarkClass = "vemlo-dark";
constexpr const char* kButtonsClass = "vemlo-window-buttons";

// The theme gives the buttons their shapes and icons and the frame its size. A dark window takes
// the page's colours: GTK 3 has one theme per program, and asking for its dark variant would also
// darken the status item's menu, so only the dark window's frame and buttons are recoloured. The
// page is square: so is its frame.
constexpr const char* kStyle = R"css(
window.vemlo-page-titlebar decoration { border-radius: 0; }
window.vemlo-page-titlebar .vemlo-window-buttons button.titlebutton {
  min-width: 0;
  min-height: 0;
  margin: 0;
  padding: 3px;
}
window.vemlo-dark.solid-csd decoration {
  background-color: #111111;
  border-color: #2b2b2b;
  box-shadow: none;
}
window.vemlo-dark .vemlo-window-buttons button.titlebutton {
  color: #d4d4d8;
  background-color: transparent;
  background-image: none;
  border-color: transparent;
  box-shadow: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
}
window.vemlo-dark .vemlo-window-buttons button.titlebutton:hover {
  color: #ffffff;
  background-color: rgba(255, 255, 255, 0.12);
}
window.vemlo-dark .vemlo-window-buttons button.titlebutton:active { background-color: rgba(255, 255, 255, 0.2); }
window.vemlo-dark .vemlo-window-buttons button.titlebutton:backdrop { color: #8f8f9a; }
window.vemlo-dark .vemlo-window-buttons button.titlebutton:backdrop:hover { color: #d4d4d8; }
)css";

constexpr int kSpacing = 4;

void style_screen(GdkScreen* screen) {
  static GdkScreen* styled = nullptr;
  if (styled == screen) return;
  styled = screen;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

const char* maximize_icon(bool maximized) {
  return maximized ? "window-restore-symbolic" : "window-maximize-symbolic";
}

GtkWidget* window_button(const char* kind, const char* icon, const char* name) {
  GtkWidget* button = gtk_button_new();
  // A click must leave the keyboard with the page.
  gtk_widget_set_can_focus(button, FALSE);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  gtk_style_context_add_class(style, "titlebutton");
  gtk_style_context_add_class(style, kind);
  gtk_container_add(GTK_CONTAINER(button), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_MENU));
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  return button;
}

void on_close(GtkButton*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }
void on_minimize(GtkButton*, gpointer window) { gtk_window_iconify(GTK_WINDOW(window)); }

void on_maximize(GtkButton*, gpointer window) {
  if (gtk_window_is_maximized(GTK_WINDOW(window))) gtk_window_unmaximize(GTK_WINDOW(window));
  else gtk_window_maximize(GTK_WINDOW(window));
}

// The maximise button shows what it will do; in full screen the page takes the room back. Read
// from the event: the window learns its new state only after its handlers.
gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* buttons = static_cast<WindowButtons*>(data);
  gtk_image_set_from_icon_name(GTK_IMAGE(gtk_bin_get_child(GTK_BIN(buttons->maximize))),
                               maximize_icon(event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED),
                               GTK_ICON_SIZE_MENU);
  gtk_widget_set_visible(buttons->box, !(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN));
  return FALSE;
}

}  // namespace

void use_dark_frame(GtkWindow* window) {
  style_screen(gtk_widget_get_screen(GTK_WIDGET(window)));
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), kDarkClass);
}

WindowButtons add_page_titlebar(GtkWindow* window, GtkWidget* page, const WindowConfig::PageTitlebar& bar) {
  style_screen(gtk_widget_get_screen(GTK_WIDGET(window)));
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), kWindowClass);
  // A title bar of GTK's own makes the decorations client-side; an empty one takes no room.
  gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));

  WindowButtons buttons;
  buttons.close = window_button("close", "window-close-symbolic", "Close");
  buttons.minimize = window_button("minimize", "window-minimize-symbolic", "Minimise");
  buttons.maximize = window_button("maximize", maximize_icon(gtk_window_is_maximized(window)), "Maximise");
  g_signal_connect(buttons.close, "clicked", G_CALLBACK(on_close), window);
  g_signal_connect(buttons.minimize, "clicked", G_CALLBACK(on_minimize), window);
  g_signal_connect(buttons.maximize, "clicked", G_CALLBACK(on_maximize), window);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSpacing);
  gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(row, GTK_ALIGN_CENTER);
  gtk_widget_set_hexpand(row, TRUE);
  for (GtkWidget* button : {buttons.close, buttons.minimize, buttons.maximize}) {
    gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
  }
  // The room the page keeps free, at the top left; the row is centred in it.
  buttons.box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(buttons.box), kButtonsClass);
  gtk_widget_set_halign(buttons.box, GTK_ALIGN_START);
  gtk_widget_set_valign(buttons.box, GTK_ALIGN_START);
  gtk_widget_set_size_request(buttons.box, int(std::lround(bar.buttons_width)), int(std::lround(bar.height)));
  gtk_box_pack_start(GTK_BOX(buttons.box), row, TRUE, TRUE, 0);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), page);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons.box);
  // Between the buttons the page's own bar takes the presses: its drag region moves the window.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), buttons.box, TRUE);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show_all(overlay);

  auto* held = new WindowButtons(buttons);
  g_signal_connect_data(window, "window-state-event", G_CALLBACK(on_state), held,
                        [](gpointer data, GClosure*) { delete static_cast<WindowButtons*>(data); }, GConnectFlags(0));
  return buttons;
}

}  // namespace platform::gtk
