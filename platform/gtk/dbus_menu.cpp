/*
 * Answers a tray host's questions about a flat menu and tells hosts when it changes. The owner
 * hands in whole lists through `set`, which compares old and new and emits the narrower signal
 * that covers the difference. Calls from the bus arrive in `on_call`, which checks ids with
 * `known` before `properties`, `layout` or `activate` index the list. The list and its revision
 * are shared without a lock, so everything must stay on one thread.
 */
#include "dbus_menu.hpp"

#include "dbus_object.hpp"

#include <functional>
#include <utility>

namespace platform::gtk {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

// GLib checks a call's arguments against these signatures before `on_call` sees them. The format
// strings there unpack the same types, so a signature and its branch must change together.
constexpr const char* kXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// A label's underscores are mnemonic marks to the host: a title's own are doubled.
std::string label_of(const std::string& title) {
  // "save_as" becomes "save__as", which the host draws with one underscore.
  std::string out;
  for (char c : title) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Whether `names` (the host's filter, empty for all) asks for `name`.
bool wanted(GVariant* names, const char* name) {
  // `GetProperty` passes null to have the full set built.
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  const gchar* each = nullptr;
  g_variant_iter_init(&iter, names);
  while (g_variant_iter_next(&iter, "&s", &each)) {
    if (g_strcmp0(each, name) == 0) return true;
  }
  return false;
}

// The same entries shown the same way, checks aside.
bool same_shape(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b) {
  // Equal sizes make `b[i]` valid below. Checks are compared only for presence: true to false
  // keeps the shape, while gaining or losing a check changes which properties exist and needs a
  // new layout. A replaced action is not noticed here, as hosts never see it.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].separator != b[i].separator || a[i].title != b[i].title || a[i].key != b[i].key ||
        a[i].checked.has_value() != b[i].checked.has_value())
      return false;
  }
  return true;
}

// The reply consumes the invocation, so callers must not touch or answer it again afterwards.
void invalid(GDBusMethodInvocation* invocation, const std::string& why) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", why.c_str());
}

}  // namespace

DbusMenu::DbusMenu(GDBusConnection* bus, std::string path) : bus_(bus), path_(std::move(path)) {
  // Our own reference keeps the connection alive until the destructor has unregistered from it.
  g_object_ref(bus_);
  GError* error = nullptr;
  // GLib keeps `this` as a plain pointer for the vtable, hence no copying and the unregistering in
  // the destructor. An id of 0 means failure: the object lives on, keeps its entries and sends no
  // signals.
  registration_ = g_dbus_connection_register_object(bus_, path_.c_str(), dbus_object::interface_info<DbusMenu>(kXml),
                                                    dbus_object::vtable<DbusMenu>(), this, nullptr, &error);
  if (!registration_) {
    g_warning("the status item's menu cannot be exported: %s", error ? error->message : "");
    if (error) g_error_free(error);
  }
}

DbusMenu::~DbusMenu() {
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

void DbusMenu::set(std::vector<MenuEntry> entries) {
  // Must be worked out before `entries_` is overwritten, as must the changed checks below.
  bool reshaped = !same_shape(entries_, entries);
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a(ia{sv})"));
  bool any = false;
  if (!reshaped) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Equal shapes mean both sides have a check here, or neither does. If the second entry goes
      // from unchecked to checked, the update holds id 2 with toggle-state 1.
      if (!entries[i].checked || entries[i].checked == entries_[i].checked) continue;
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(*entries[i].checked ? 1 : 0));
      g_variant_builder_add(&changed, "(ia{sv})", int(i + 1), &props);
      any = true;
    }
  }
  entries_ = std::move(entries);
  if (!registration_) {
    // A builder that is not handed to `g_variant_new` must be cleared, or what it has gathered
    // leaks.
    g_variant_builder_clear(&changed);
    return;
  }
  if (reshaped) {
    g_variant_builder_clear(&changed);
    // `GetLayout` returns this number, so a host can tell whether its copy is current. The first
    // reshaping moves it from 1 to 2; changed checks alone leave it as it is. The parent 0 in the
    // signal means the whole menu is to be fetched again.
    ++revision_;
    g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), kInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
  } else if (any) {
    // The null stands for an empty list of removed properties.
    g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), kInterface, "ItemsPropertiesUpdated",
                                  g_variant_new("(a(ia{sv})a(ias))", &changed, nullptr), nullptr);
  } else {
    g_variant_builder_clear(&changed);
  }
}

GVariant* DbusMenu::properties(int id, GVariant* names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name)) {
      g_variant_builder_add(&props, "{sv}", name, value);
    } else {
      // The value is still floating, and nobody else will take it: sinking and then releasing
      // frees it.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  // The root has no entry, so it must be handled before the index below, where 0 would become -1.
  if (id == 0) {
    add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&props);
  }
  const auto& entry = entries_[id - 1];
  if (entry.separator) {
    add("type", g_variant_new_string("separator"));
    return g_variant_builder_end(&props);
  }
  add("label", g_variant_new_string(label_of(entry.title).c_str()));
  if (entry.checked) {
    add("toggle-type", g_variant_new_string("checkmark"));
    add("toggle-state", g_variant_new_int32(*entry.checked ? 1 : 0));
  }
  if (!entry.key.empty()) {
    // The property is a list of chords, each a list of keys: the key "q" gives [["Control", "q"]].
    const gchar* chord[] = {"Control", entry.key.c_str(), nullptr};
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&shortcut, g_variant_new_strv(chord, -1));
    add("shortcut", g_variant_builder_end(&shortcut));
  }
  return g_variant_builder_end(&props);
}

// Depth 0 gives the item alone. A negative depth asks for all levels: -1 passes the test for the
// root, and its children get -2 but stop there, since only id 0 has children. The result is
// floating, for the caller's reply to take.
GVariant* DbusMenu::layout(int id, int depth, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      g_variant_builder_add(&children, "v", layout(int(i + 1), depth - 1, names));
  }
  return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

void DbusMenu::activate(int id) {
  // Valid only for ids above 0 that `known` accepted; both callers check this first.
  const auto& entry = entries_[id - 1];
  if (entry.separator || !entry.activate) return;
  // Run from the loop, after the answer: an action may change the menu (the login check).
  auto* action = new std::function<void()>(entry.activate);
  // The copied action stays valid even if `set` replaces the entries before the loop gets to it.
  // It runs once, then the destroy callback deletes it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer fn) -> gboolean {
        (*static_cast<std::function<void()>*>(fn))();
        return G_SOURCE_REMOVE;
      },
      action, [](gpointer fn) { delete static_cast<std::function<void()>*>(fn); });
}

void DbusMenu::on_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (method == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    // "@as" hands over a reference, released once the layout has been built.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    if (known(parent)) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", revision_, layout(parent, depth, names)));
    } else {
      invalid(invocation, "no menu item " + std::to_string(parent));
    }
    g_variant_unref(names);
  } else if (method == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantIter iter;
    gint32 id = 0;
    g_variant_iter_init(&iter, ids);
    while (g_variant_iter_next(&iter, "i", &id)) {
      // Unknown ids are left out without an error: with three entries, asking for 1 and 99 answers
      // for 1 only.
      if (known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, properties(id, names));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    g_variant_unref(ids);
    g_variant_unref(names);
  } else if (method == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    GVariant* value = nullptr;
    if (known(id)) {
      // The lookup returns its own reference, so the value outlives the properties released here.
      GVariant* props = properties(id, nullptr);
      value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(g_variant_ref_sink(props));
    }
    if (value) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else {
      invalid(invocation, "no such property");
    }
  } else if (method == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!known(id)) return invalid(invocation, "no menu item " + std::to_string(id));
    // Other events, and clicks on the root, are acknowledged without effect.
    if (id > 0 && g_strcmp0(event, "clicked") == 0) activate(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event = nullptr;
    GVariant* data = nullptr;
    guint32 stamp = 0;
    // This loop frees `data` on each round, so leaving it early would leak the current one.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &data, &stamp)) {
      // One bad id does not stop the rest: with three entries, clicks on 1 and 9 run the first and
      // report 9.
      if (!known(id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (id > 0 && g_strcmp0(event, "clicked") == 0) {
        activate(id);
      }
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
  } else if (method == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!known(id)) return invalid(invocation, "no menu item " + std::to_string(id));
    // No update is needed on opening, since `set` has already announced changes.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (method == "AboutToShowGroup") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      if (!known(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
  }
}

GVariant* DbusMenu::on_get(const std::string& property) {
  if (property == "Version") return g_variant_new_uint32(3);
  if (property == "TextDirection") return g_variant_new_string("ltr");
  if (property == "Status") return g_variant_new_string("normal");
  if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  // GLib asks only for properties declared in the XML, so one added there needs its branch above.
  return nullptr;
}

}  // namespace platform::gtk
