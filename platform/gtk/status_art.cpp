#include "status_art.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace platform::gtk {

namespace {

constexpr const char* kKeyData = "vemlo-key";

// The size a `width` x `height` image takes fitted in a `box` pixels square.
std::pair<int, int> fit(int width, int height, int box) {
  double scale = std::min(double(box) / width, double(box) / height);
  return {std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
}

void fit_to_box(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  int box = GPOINTER_TO_INT(data);
  if (box <= 0 || width <= 0 || height <= 0) return;
  auto [fit_width, fit_height] = fit(width, height, box);
  gdk_pixbuf_loader_set_size(loader, fit_width, fit_height);
}

// One reading of the artwork through gdk-pixbuf's loader, fitted in `box` when box > 0.
GdkPixbuf* read(const std::vector<unsigned char>& bytes, int box, bool* scalable, std::string* error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(fit_to_box), GINT_TO_POINTER(box));
  GError* failure = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &failure);
  bool closed = gdk_pixbuf_loader_close(loader, written ? &failure : nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  if (pixbuf && scalable) {
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    *scalable = format && gdk_pixbuf_format_is_scalable(format);
  }
  if (!pixbuf && error) *error = failure ? failure->message : "no image in the data";
  if (failure) g_error_free(failure);
  g_object_unref(loader);
  return pixbuf;
}

// Every look of the status item starts from the artwork fitted in a box: a dozen of them as the
// program starts (each tray size, state and named icon), again at each change of state. Reading
// the artwork (a large PNG) each time held the main loop up while the pages were starting, so a
// raster artwork is read once and each box is scaled from it as the loader would and then kept.
// Only the toolkit's thread draws; the full-size image goes once the loop is idle again.
struct Fitted {
  std::vector<unsigned char> bytes;
  bool scalable = false;
  GdkPixbuf* full = nullptr;
  guint drop_full = 0;
  std::map<int, GdkPixbuf*> boxes;

  void forget() {
    if (drop_full) g_source_remove(drop_full);
    drop_full = 0;
    g_clear_object(&full);
    for (auto& [box, pixbuf] : boxes) g_object_unref(pixbuf);
    boxes.clear();
    bytes.clear();
  }
};

Fitted& fitted() {
  static Fitted cache;
  return cache;
}

}  // namespace

GdkPixbuf* load(const std::vector<unsigned char>& bytes, int box, std::string* error) {
  if (bytes.empty()) {
    if (error) *error = "no image in the data";
    return nullptr;
  }
  Fitted& cache = fitted();
  if (cache.bytes != bytes) {
    cache.forget();
    bool scalable = false;
    GdkPixbuf* probe = read(bytes, 0, &scalable, error);
    if (!probe) return nullptr;
    cache.bytes = bytes;
    cache.scalable = scalable;
    if (scalable)
      g_object_unref(probe);
    else
      cache.full = probe;
  }
  // A vector image is drawn at each size, never scaled from another.
  if (cache.scalable) return read(bytes, box, nullptr, error);
  if (auto kept = cache.boxes.find(box); kept != cache.boxes.end()) return GDK_PIXBUF(g_object_ref(kept->second));
  if (!cache.full && !(cache.full = read(bytes, 0, nullptr, error))) return nullptr;
  GdkPixbuf* fitted_image = nullptr;
  if (box <= 0) {
    fitted_image = GDK_PIXBUF(g_object_ref(cache.full));
  } else {
    int width = gdk_pixbuf_get_width(cache.full), height = gdk_pixbuf_get_height(cache.full);
    auto [fit_width, fit_height] = fit(width, height, box);
    fitted_image = fit_width == width && fit_height == height
                       ? GDK_PIXBUF(g_object_ref(cache.full))
                       : gdk_pixbuf_scale_simple(cache.full, fit_width, fit_height, GDK_INTERP_BILINEAR);
    if (!fitted_image) {
      if (error) *error = "the image cannot be scaled";
      return nullptr;
    }
    cache.boxes.emplace(box, GDK_PIXBUF(g_object_ref(fitted_image)));
  }
  if (!cache.drop_full) {
    cache.drop_full = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
          Fitted& kept = fitted();
          kept.drop_full = 0;
          g_clear_object(&kept.full);
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }
  return fitted_image;
}

support::Status check_icon(const std::vector<unsigned char>& bytes) {
  std::string why;
  GdkPixbuf* probe = load(bytes, 0, &why);
  if (!probe) return support::error("the status item's icon cannot be read: " + why);
  g_object_unref(probe);
  return {};
}

double luminance(const GdkRGBA& c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; }

namespace {

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

GdkPixbuf* draw_mark(GdkPixbuf* mark, const Look& look) {
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, look.canvas, look.canvas);
  cairo_t* cr = cairo_create(out);
  cairo_surface_t* coverage = gdk_cairo_surface_create_from_pixbuf(mark, 1, nullptr);
  double x = std::floor((look.canvas - gdk_pixbuf_get_width(mark)) / 2.0);
  double y = std::floor((look.canvas - gdk_pixbuf_get_height(mark)) / 2.0);

  cairo_push_group(cr);
  if (look.highlighted) {
    // Tinted with the ink and edged with the halo's colour: one of the two shows on any tray.
    double inset = look.scale;
    double side = look.canvas - 2 * inset;
    rounded_rect(cr, inset + 0.5 * look.scale, inset + 0.5 * look.scale, side - look.scale, side - look.scale,
                 side * 0.22);
    cairo_set_source_rgba(cr, look.ink.red, look.ink.green, look.ink.blue, 0.2);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, look.scale);
    cairo_set_source_rgba(cr, look.halo.red, look.halo.green, look.halo.blue, 0.35);
    cairo_stroke(cr);
  }
  cairo_push_group(cr);
  cairo_set_source_rgba(cr, look.halo.red, look.halo.green, look.halo.blue, 1);
  for (int step = 0; step < 16; ++step) {
    double angle = step * G_PI / 8;
    cairo_mask_surface(cr, coverage, x + look.scale * std::cos(angle), y + look.scale * std::sin(angle));
  }
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, 0.7);
  cairo_set_source_rgba(cr, look.ink.red, look.ink.green, look.ink.blue, 1);
  cairo_mask_surface(cr, coverage, x, y);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, look.alpha);

  cairo_destroy(cr);
  cairo_surface_destroy(coverage);
  cairo_surface_flush(out);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(out, 0, 0, look.canvas, look.canvas);
  cairo_surface_destroy(out);
  return pixbuf;
}

GIcon* draw(GdkPixbuf* mark, const Look& look) {
  GdkPixbuf* pixbuf = draw_mark(mark, look);
  gchar* png = nullptr;
  gsize size = 0;
  GIcon* icon = nullptr;
  if (pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr)) {
    GBytes* bytes = g_bytes_new_take(png, size);
    icon = g_bytes_icon_new(bytes);
    g_bytes_unref(bytes);
  }
  if (pixbuf) g_object_unref(pixbuf);
  return icon;
}


namespace {

// A menu entry's action runs from the loop, once the menu is down and its grab released.
void on_activate(GtkMenuItem*, gpointer data) {
  auto* action = new std::function<void()>(*static_cast<std::function<void()>*>(data));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer fn) -> gboolean {
        if (auto& run = *static_cast<std::function<void()>*>(fn)) run();
        return G_SOURCE_REMOVE;
      },
      action, [](gpointer fn) { delete static_cast<std::function<void()>*>(fn); });
}

void on_menu_deactivate(GtkMenuShell* menu, gpointer) {
  // Destroyed from the loop: the item being activated still runs its handler first.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(menu), g_object_unref);
}

// The keys shown beside the items work while the menu is open. A popped-up menu hands no key to an
// accelerator group (it belongs to no window that could hold one), so it looks them up itself, and
// a key chooses its item as a click does.
gboolean on_menu_key(GtkWidget* menu, GdkEventKey* event, gpointer) {
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  guint key = gdk_keyval_to_lower(event->keyval);
  GtkWidget* chosen = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = items; it && !chosen; it = it->next) {
    if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(it->data), kKeyData)) == key) chosen = GTK_WIDGET(it->data);
  }
  g_list_free(items);
  if (!chosen) return FALSE;
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), chosen, TRUE);
  return TRUE;
}

}  // namespace

GtkWidget* make_menu(const std::vector<MenuEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else if (entry.checked) {
      item = gtk_check_menu_item_new_with_label(entry.title.c_str());
      // Set before the handler is connected: setting the state activates the item.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
    } else {
      item = gtk_menu_item_new_with_label(entry.title.c_str());
    }
    if (!entry.separator) {
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
      if (!entry.key.empty() && GTK_IS_ACCEL_LABEL(label)) {
        guint key = gdk_keyval_to_lower(gdk_unicode_to_keyval(g_utf8_get_char(entry.key.c_str())));
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, GDK_CONTROL_MASK);
        g_object_set_data(G_OBJECT(item), kKeyData, GUINT_TO_POINTER(key));
      }
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_activate), new std::function<void()>(entry.activate),
          [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), nullptr);
  g_signal_connect(menu, "key-press-event", G_CALLBACK(on_menu_key), nullptr);
  return menu;
}

}  // namespace platform::gtk
