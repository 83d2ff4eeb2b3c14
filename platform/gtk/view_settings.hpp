// How every web view is made: the web context's storage and caching, the view's settings, and
// whether it draws with the GPU. The program's pages and bench/bare's reference view both come from
// here, so a benchmark always measures against a view set up like ours.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::gtk {

enum class Drawing { software, gpu };

// What the choice rests on.
struct DrawingFacts {
  std::string forced;        // VEMLO_DRAWING: "software" or "gpu"; anything else means choose
  bool gl_display = true;    // false: an X server without GLX
  bool render_node = false;  // a GPU render node (/dev/dri/renderD*) we can open
  std::string renderer;      // the GL renderer a context on it gets; "" when none could be made
};

struct DrawingChoice {
  Drawing drawing;
  std::string why;
};

// Software only where there is no usable GPU; VEMLO_DRAWING forces either.
DrawingChoice choose_drawing(const DrawingFacts& facts);

// Reads the facts; the GL renderer only when the rest leaves the GPU possible (it costs a context).
DrawingFacts read_drawing_facts(GdkDisplay* display);

// The GL renderer of a context made without a window (Mesa's surfaceless platform, which opens the
// first render node, or falls back to its software renderer); "" when none can be made.
std::string probe_gl_renderer();

// Whether what is known before the toolkit starts (VEMLO_DRAWING and whether there is a render
// node) already settles on software drawing.
bool software_before_toolkit(std::string_view forced, bool render_node);

// Called before the toolkit starts. Where drawing is already known to be in software, neither GTK
// nor WebKit's side of this process needs GL: without being told, GTK loads the GL driver to list
// its GL visuals and WebKit to look for a GPU to share buffers with, which under Mesa's software GL
// holds the first page back by about a tenth of a second. Tells them through GDK_GL and
// WEBKIT_DISABLE_DMABUF_RENDERER, unless the user set either, and answers the names it set: the
// programs we start must not inherit them. Where there is a render node instead, starts reading
// its GL renderer on a thread of its own, so that a GL context's cost overlaps the start-up;
// views_drawing waits for it. Without either the renderer is read at the first view.
std::vector<std::string> prepare_drawing();

// The choice for this process's views: read at the first view and logged once. A view's drawing is
// given when it is made: WebKit's web process crashes when it changes afterwards.
const DrawingChoice& views_drawing();

// What the toolkit does for every page of ours. A focused field's blinking caret would redraw its
// page twice a second for as long as the window stays open; WebKit, unlike GTK's own entries,
// never stops it. Turning the blink off is worse: WebKit then draws the page at every display
// refresh while a field has the focus. The caret blinks, but so slowly (once in days) that it
// stays steady and draws nothing while nothing changes.
void set_toolkit_defaults();

// Storage in these folders; with null folders, in memory only.
WebKitWebContext* make_web_context(const char* data_folder, const char* cache_folder);
WebKitSettings* make_view_settings(Drawing drawing);

// Serves `scheme` from `serve`, as a secure origin whose pages may fetch from one another.
void serve_scheme(WebKitWebContext* context, const char* scheme, WebKitURISchemeRequestCallback serve, gpointer data,
                  GDestroyNotify destroy);

}  // namespace platform::gtk
