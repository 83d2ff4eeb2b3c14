/*
 * Turns a named window operation with JSON arguments into calls on the Shell or the Screens and
 * writes the answer as JSON text. Actions are tried first, then the questions about monitors, and
 * only then are the window's facts fetched, so the earlier operations do not depend on that
 * lookup. Frames are flipped against the primary screen's height and multiplied by a scale to
 * become device pixels. Bad arguments, failed calls and unknown names come back as errors.
 */
#include "window_ops.hpp"

#include <cmath>
#include <map>

#include "support/json.hpp"

namespace platform {

namespace {

using Json = nlohmann::json;
using Out = support::json::Ordered;  // answers keep their members in a fixed order

std::string write(const Out& value) { return support::json::write(value); }

// Builds the sentence shared by all argument errors. For a missing key the caller's detail names
// the operation again, so it appears twice in the text.
support::Error invalid(const std::string& op, const std::string& key, const std::string& detail) {
  return support::error("invalid args `" + key + "` for " + op + ": " + detail);
}

// find gives end() for JSON that is not an object, so such arguments are reported as a missing
// key. The type is checked before get, which would throw on a string; "12" is refused, not
// converted.
support::Result<double> number_arg(const std::string& op, const Json& args, const std::string& key) {
  auto it = args.find(key);
  if (it == args.end()) return invalid(op, key, op + " missing required key " + key);
  if (!it->is_number()) return invalid(op, key, support::json::invalid_type(*it, "f64"));
  double value = it->get<double>();
  if (!std::isfinite(value)) return invalid(op, key, support::json::invalid_value(*it, "a finite number"));
  return value;
}

// Names must match exactly, so "north" is refused. A value that is not a string and a string that
// names no edge get different errors.
support::Result<Edge> edge_arg(const std::string& op, const Json& args) {
  static const std::map<std::string, Edge, std::less<>> edges{
      {"North", Edge::North},         {"South", Edge::South},         {"East", Edge::East},
      {"West", Edge::West},           {"NorthEast", Edge::NorthEast}, {"NorthWest", Edge::NorthWest},
      {"SouthEast", Edge::SouthEast}, {"SouthWest", Edge::SouthWest}};
  auto it = args.find("direction");
  if (it == args.end()) return invalid(op, "direction", op + " missing required key direction");
  if (!it->is_string()) return invalid(op, "direction", support::json::invalid_type(*it, "a resize direction"));
  auto found = edges.find(it->get<std::string>());
  if (found == edges.end()) return invalid(op, "direction", support::json::invalid_value(*it, "a resize direction"));
  return found->second;
}

// Without a primary screen the height is 0, and positions are flipped against 0 rather than
// refused.
double primary_height(Screens& screens) {
  auto main = screens.main();
  return main ? main->frame.height : 0;
}

Out position(Point p, double scale) { return Out{{"x", std::lround(p.x * scale)}, {"y", std::lround(p.y * scale)}}; }

Out size(Size s, double scale) {
  return Out{{"width", std::lround(s.width * scale)}, {"height", std::lround(s.height * scale)}};
}

// No screen gives JSON null, and so does an empty name. Position and size use the screen's own
// scale: a frame of 1440 by 900 at scale 2 is reported as 2880 by 1800.
Out monitor(const std::optional<Screen>& screen, double top) {
  if (!screen) return nullptr;
  Rect frame = flip(screen->frame, top);
  return Out{{"name", screen->name.empty() ? Out(nullptr) : Out(screen->name)},
              {"position", position({frame.x, frame.y}, screen->scale)},
              {"size", size({frame.width, frame.height}, screen->scale)},
              {"scaleFactor", screen->scale}};
}

// The screen holding most of `area`; nullopt when it lies on none.
std::optional<Screen> most_of(const std::vector<Screen>& screens, const Rect& area) {
  std::optional<Screen> best;
  double best_overlap = 0;
  for (const auto& s : screens) {
    // Width of the shared strip, negative when the two lie apart. An area from x 900 to 1300
    // shares 100 with a screen ending at 1000 and 300 with its neighbour, so at equal height the
    // neighbour wins.
    double w = std::min(area.x + area.width, s.frame.x + s.frame.width) - std::max(area.x, s.frame.x);
    double h = std::min(area.y + area.height, s.frame.y + s.frame.height) - std::max(area.y, s.frame.y);
    // Both sides must be positive, since two negative ones would multiply to a positive area. The
    // strict comparison keeps the earlier screen on a tie.
    if (w > 0 && h > 0 && w * h > best_overlap) {
      best_overlap = w * h;
      best = s;
    }
  }
  return best;
}

}  // namespace

support::Result<std::string> window_operation(const Backend& backend, const std::string& label, const std::string& op,
                                              const Json& args) {
  Shell& shell = *backend.shell;
  Screens& screens = *backend.screens;

  if (op == "window:list") return write(shell.window_labels());

  std::optional<WindowAction> action;
  if (op == "window:close") action = act::Close{};
  else if (op == "window:minimize") action = act::Minimize{};
  else if (op == "window:toggle_maximize") action = act::ToggleMaximize{};
  else if (op == "window:start_dragging") action = act::StartDragging{};
  else if (op == "window:start_resize_dragging") {
    auto edge = edge_arg(op, args);
    if (!edge) return support::error(edge.error());
    action = act::StartResizeDragging{*edge};
  }
  // Every action ends here: the shell's error, or null for success.
  if (action) {
    if (auto done = shell.act(label, *action); !done) return support::error(done.error());
    return write(nullptr);
  }

  // Read only by the answers that hold a position: most operations never ask for the screens.
  auto top = [&] { return primary_height(screens); };
  if (op == "window:primary_monitor") return write(monitor(screens.main(), top()));
  if (op == "window:available_monitors") {
    Out all = Out::array();
    double height = top();
    for (const auto& s : screens.all()) all.push_back(monitor(s, height));
    return write(all);
  }
  if (op == "window:monitor_from_point") {
    // x is checked before y, so when both are bad the error names x.
    auto x = number_arg(op, args, "x");
    if (!x) return support::error(x.error());
    auto y = number_arg(op, args, "y");
    if (!y) return support::error(y.error());
    // The page's point is in device pixels; screens of another scale read it in their own.
    double height = top();
    for (const auto& s : screens.all()) {
      // Take a screen at scale 1 spanning x 0 to 1440 and one at scale 2 spanning 1440 to 2880. A
      // page x of 3000 is 3000 for the first, outside it, but 1500 for the second, inside it. The
      // first screen that holds its own reading of the point is the answer.
      Point p = flip(Point{*x / s.scale, *y / s.scale}, height);
      if (auto found = holding({s}, p)) return write(monitor(found, height));
    }
    return write(nullptr);
  }

  // From here on a window whose facts cannot be read gets that error, even for an operation name
  // nobody knows.
  auto facts = shell.facts(label);
  if (!facts) return support::error(facts.error());
  const WindowFacts& f = *facts;
  if (op == "window:is_maximized") return write(f.maximized);
  if (op == "window:is_fullscreen") return write(f.fullscreen);
  if (op == "window:is_minimized") return write(f.minimized);
  if (op == "window:is_focused") return write(f.focused);
  if (op == "window:is_visible") return write(f.visible);
  if (op == "window:is_decorated") return write(f.decorated);
  if (op == "window:is_resizable" || op == "window:is_maximizable") return write(f.resizable);
  // A constant, though it is given only for a window whose facts could be read.
  if (op == "window:is_minimizable") return write(true);
  if (op == "window:is_closable") return write(f.closable);
  if (op == "window:is_enabled") return write(f.enabled);
  if (op == "window:is_always_on_top") return write(f.always_on_top);
  if (op == "window:title") return write(f.title);
  if (op == "window:scale_factor") return write(f.scale);
  if (op == "window:activity_name" || op == "window:scene_identifier") return write(nullptr);
  if (op == "window:theme") return write(f.dark ? "dark" : "light");
  if (op == "window:inner_size") return write(size({f.inner.width, f.inner.height}, f.scale));
  if (op == "window:outer_size") return write(size({f.outer.width, f.outer.height}, f.scale));
  if (op == "window:inner_position" || op == "window:outer_position") {
    Rect r = flip(op == "window:inner_position" ? f.inner : f.outer, top());
    return write(position({r.x, r.y}, f.scale));
  }
  if (op == "window:cursor_position") {
    auto pointer = screens.pointer();
    if (!pointer) return support::error("no pointer");
    // Uses this window's scale, even when the pointer is over a screen of another scale.
    return write(position(flip(*pointer, top()), f.scale));
  }
  // Both frames are compared before any flip; only the chosen screen is flipped, inside monitor. A
  // window lying on no screen gives null.
  if (op == "window:current_monitor") return write(monitor(most_of(screens.all(), f.outer), top()));
  return support::error(op + " is not available on this platform");
}

}  // namespace platform
