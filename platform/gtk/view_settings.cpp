/*
 * Settles whether pages draw with the GPU or in software, and builds the web context and settings
 * that go with it. prepare_drawing comes first and may switch GL off through the environment or
 * start a renderer probe on another thread. views_drawing later gathers the facts, takes the
 * probe's answer if there is one, and keeps the verdict for the life of the process. The two share
 * the future in renderer_probe, whose answer can be taken once.
 */
#include "view_settings.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>
#include <utility>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace platform::gtk {

namespace {

// Matches on a lower-cased copy, so "Software Rasterizer" is found too. A bare "llvm" must stay
// off the list: radeonsi names a real GPU with "LLVM 15.0.6" in the string.
bool software_renderer(const std::string& renderer) {
  std::string name = renderer;
  for (char& c : name) c = g_ascii_tolower(c);
  for (std::string_view software : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (name.find(software) != std::string::npos) return true;
  return false;
}

// A node counts only once it opens for reading and writing; one the user has no permission for is
// the same as none.
bool has_render_node() {
  glob_t found{};
  bool usable = false;
  if (glob("/dev/dri/renderD*", 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc && !usable; ++i) {
      int fd = open(found.gl_pathv[i], O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        usable = true;
        close(fd);
      }
    }
  }
  // Zeroed at its declaration, the struct can be freed even when the pattern matched nothing.
  globfree(&found);
  return usable;
}

// A display that is null or not X11 counts as having GL; only an X server is asked.
bool has_gl(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (display && GDK_IS_X11_DISPLAY(display)) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(gdk_x11_display_get_xdisplay(display), "GLX", &opcode, &event, &error);
  }
#endif
  (void)display;
  return true;  // Wayland draws through EGL, which needs no extension of the server's
}

// The renderer read ahead on a thread of its own, when there is a render node to read it from.
std::future<std::string>& renderer_probe() {
  // Not valid until prepare_drawing starts a probe, and not valid again after get(). A future from
  // std::async waits for its thread when destroyed, so an answer nobody took can hold up the exit.
  static std::future<std::string> probe;
  return probe;
}

bool forced(const char* value) {
  return value && (std::string_view(value) == "software" || std::string_view(value) == "gpu");
}

}  // namespace

// The first test that applies gives the reason, so the order matters. The empty renderer has to be
// caught before software_renderer, which finds no software name in "" and would let it through as
// a GPU.
DrawingChoice choose_drawing(const DrawingFacts& facts) {
  if (facts.forced == "software") return {Drawing::software, "VEMLO_DRAWING=software"};
  if (facts.forced == "gpu") return {Drawing::gpu, "VEMLO_DRAWING=gpu"};
  if (!facts.gl_display) return {Drawing::software, "the X server has no GLX"};
  if (!facts.render_node) return {Drawing::software, "no GPU render node"};
  if (facts.renderer.empty()) return {Drawing::software, "no GL context on the render node"};
  if (software_renderer(facts.renderer)) return {Drawing::software, facts.renderer + " draws in software"};
  return {Drawing::gpu, facts.renderer};
}

std::string probe_gl_renderer() {
  // Asked without a display, EGL lists its client extensions, or answers null where it does not
  // support the question.
  const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!extensions || std::string_view(extensions).find("EGL_MESA_platform_surfaceless") == std::string_view::npos)
    return "";
  auto platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!platform_display) return "";
  EGLDisplay egl = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return "";
  std::string renderer;
  // The context has neither config nor surface, as only its name is read. An EGL that refuses this
  // leaves EGL_NO_CONTEXT, and the answer stays "".
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglBindAPI(EGL_OPENGL_ES_API)
                           ? eglCreateContext(egl, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes)
                           : EGL_NO_CONTEXT;
  if (context != EGL_NO_CONTEXT) {
    if (eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      using GetString = const unsigned char* (*)(unsigned);
      constexpr unsigned kRenderer = 0x1F01;  // GL_RENDERER
      auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
      if (const unsigned char* name = get_string ? get_string(kRenderer) : nullptr)
        renderer = reinterpret_cast<const char*>(name);
      // The name has been copied by now, as the driver owns the string. A context still current
      // would only be marked for deletion by the destroy below.
      eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(egl, context);
  }
  eglTerminate(egl);
  return renderer;
}

DrawingFacts read_drawing_facts(GdkDisplay* display) {
  DrawingFacts facts;
  if (const char* forced = std::getenv("VEMLO_DRAWING")) facts.forced = forced;
  // The other facts keep their defaults here, as choose_drawing looks at none of them once the
  // drawing is forced.
  if (forced(facts.forced.c_str())) return facts;
  facts.gl_display = has_gl(display);
  // A probe started means a node was found.
  facts.render_node = facts.gl_display && (renderer_probe().valid() || has_render_node());
  // get() waits for the probe's thread and empties the future; a later call therefore looks for
  // the node again and probes on the caller's thread.
  if (facts.render_node) facts.renderer = renderer_probe().valid() ? renderer_probe().get() : probe_gl_renderer();
  return facts;
}

// An unknown word such as "fast" counts as unset, leaving the node to decide. False means only
// that software is not yet certain.
bool software_before_toolkit(std::string_view forced, bool render_node) {
  if (forced == "software") return true;
  if (forced == "gpu") return false;
  return !render_node;
}

std::vector<std::string> prepare_drawing() {
  const char* value = std::getenv("VEMLO_DRAWING");
  // False under either forcing, so a forced GPU starts no probe below.
  const bool node = !forced(value) && has_render_node();
  if (software_before_toolkit(value ? value : "", node)) {
    constexpr std::pair<const char*, const char*> kNoGl[] = {{"GDK_GL", "disable"},
                                                             {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    std::vector<std::string> set;
    for (const auto& [name, off] : kNoGl) {
      // A variable set to an empty value also counts as the user's, and is left out of the answer.
      if (std::getenv(name)) continue;  // the user's own setting stands
      setenv(name, off, 0);
      set.emplace_back(name);
    }
    return set;
  }
  // Without the launch policy the probe could be put off until get(), and nothing would overlap.
  // The valid() test keeps a second call from replacing a probe already started.
  if (node && !renderer_probe().valid()) renderer_probe() = std::async(std::launch::async, probe_gl_renderer);
  return {};
}

const DrawingChoice& views_drawing() {
  // Runs once, at the first call: later changes to VEMLO_DRAWING or the default display have no
  // effect.
  static const DrawingChoice choice = [] {
    DrawingFacts facts = read_drawing_facts(gdk_display_get_default());
    if (!facts.forced.empty() && !forced(facts.forced.c_str()))
      std::fprintf(stderr, "[webview] VEMLO_DRAWING=%s is neither software nor gpu; choosing by the machine\n",
                   facts.forced.c_str());
    DrawingChoice made = choose_drawing(facts);
    g_debug("pages draw %s: %s", made.drawing == Drawing::gpu ? "with the GPU" : "in software", made.why.c_str());
    return made;
  }();
  return choice;
}

// The blink time is 2147483647 / 3 = 715827882 ms, about 8.3 days, and three times that still fits
// an int. GTK must be initialised first, or there are no default settings to change.
void set_toolkit_defaults() {
  // GTK's own text widgets time a blink's phases as the blink time times up to 3, in an int.
  constexpr int kBlinkMs = G_MAXINT / 3;
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kBlinkMs, nullptr);
}

// One null folder is enough to keep everything in memory. The caller owns the context returned.
WebKitWebContext* make_web_context(const char* data_folder, const char* cache_folder) {
  WebKitWebsiteDataManager* manager =
      data_folder && cache_folder ? webkit_website_data_manager_new("base-data-directory", data_folder,
                                                                    "base-cache-directory", cache_folder, nullptr)
                                  : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The smallest model with a memory cache: without one, the fonts a page preloads are fetched
  // again once its styles ask for them, and its first frame waits for the second fetch.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

// The caller owns the settings and drops its reference once a view holds them.
WebKitSettings* make_view_settings(Drawing drawing) {
  WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE,
                                                               "javascript-can-open-windows-automatically", FALSE,
                                                               nullptr);
  // Software drawing spares the web process a GL context: about 100 MB and a quarter of a second
  // before the first frame under a software GL. With a GPU, WebKit's default.
  if (drawing == Drawing::software)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

void serve_scheme(WebKitWebContext* context, const char* scheme, WebKitURISchemeRequestCallback serve, gpointer data,
                  GDestroyNotify destroy) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  // WebKit keeps `data` for later requests and frees it through `destroy`, so it must not live on
  // the caller's stack.
  webkit_web_context_register_uri_scheme(context, scheme, serve, data, destroy);
}

}  // namespace platform::gtk
