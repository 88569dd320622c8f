// Built-in groups that answer from paths, folders, windows and monitors.
//
// path: lexical POSIX path work (nothing touches the file system) and the
//   user's folders. Arguments: "path" (text), "paths" (list of texts), "ext"
//   (optional text, with or without its dot), "directory" (a folder name, see
//   folder_path) with an optional "path" joined to it.
// webview, window: act on the calling window, or on the one an optional
//   "label" text names. Sizes are {"width","height"} and positions {"x","y"}
//   in physical pixels (GTK's logical pixels times the scale factor);
//   monitors are {"name","size","position","workArea","scaleFactor"}.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "host/internal/builtin_groups.h"
#include "host/process.h"

namespace lumora::host::detail {
namespace {

constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxPathParts = 256;
constexpr std::size_t kMaxLabelBytes = 256;
constexpr std::size_t kMaxFolderNameBytes = 64;
// Screen coordinates beyond this are no point on any display.
constexpr double kMaxCoordinate = 1e9;

std::unexpected<std::string> fail_call(const Invoke& call, std::string_view problem) {
  return fail(call.command + ": " + std::string(problem));
}

// ---- path ----

Status check_path_text(const Invoke& call, const std::string& text, std::string_view key) {
  if (text.size() > kMaxPathBytes) {
    return fail_call(call, "`" + std::string(key) + "` is longer than 4096 bytes");
  }
  if (text.find('\0') != std::string::npos) {
    return fail_call(call, "`" + std::string(key) + "` holds a NUL byte");
  }
  return {};
}

Result<std::string> read_path(const Invoke& call, std::string_view key = "path") {
  auto text = read_command_arg<std::string>(call, key);
  if (!text) return fail(text.error());
  if (auto ok = check_path_text(call, *text, key); !ok) return fail(ok.error());
  return text;
}

Result<std::optional<std::string>> read_optional_path(const Invoke& call, std::string_view key) {
  auto text = read_command_arg<std::optional<std::string>>(call, key);
  if (!text) return fail(text.error());
  if (*text) {
    if (auto ok = check_path_text(call, **text, key); !ok) return fail(ok.error());
  }
  return text;
}

Result<std::vector<std::string>> read_path_list(const Invoke& call) {
  if (call.raw || !call.args.is_object()) {
    return fail_call(call, "the arguments must be a JSON object");
  }
  auto it = call.args.find("paths");
  if (it == call.args.end() || it->is_null()) return fail_call(call, "`paths` is missing");
  if (!it->is_array()) return fail_call(call, "`paths` must be a list of texts");
  if (it->size() > kMaxPathParts) return fail_call(call, "`paths` holds more than 256 parts");
  std::vector<std::string> parts;
  for (const auto& part : *it) {
    if (!part.is_string()) return fail_call(call, "`paths` must be a list of texts");
    parts.push_back(part.get<std::string>());
    if (auto ok = check_path_text(call, parts.back(), "paths"); !ok) return fail(ok.error());
  }
  return parts;
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Drops "." and empty parts and folds ".." into the part before it; ".." above
// the root stays at the root, ".." at the front of a relative path is kept.
std::string normalize(std::string_view path) {
  bool absolute = is_absolute(path);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

// Every part is appended after a "/", absolute or not, as a join of texts.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return normalize(out);
}

std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The last part of the path; empty for the root and the empty path.
std::string_view basename(std::string_view path) {
  path = trim_trailing_slashes(path);
  if (path == "/") return {};
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string dirname(std::string_view path) {
  path = trim_trailing_slashes(path);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view parent = trim_trailing_slashes(path.substr(0, slash + 1));
  return parent.empty() ? "/" : std::string(parent);
}

// After the last dot of the base name, without the dot; a leading dot (as in
// ".profile") begins a name, not an extension.
std::string_view extname(std::string_view path) {
  std::string_view name = basename(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return name.substr(dot + 1);
}

Result<std::string> current_dir(const Invoke& call) {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return fail_call(call, std::strerror(errno));
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

const char* nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::string app_identifier(const Invoke& call) {
  return call.app ? call.app->context.settings.identifier : std::string();
}

Result<std::string> special_dir(const Invoke& call, GUserDirectory which, std::string_view name) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir || !*dir) return fail_call(call, "no " + std::string(name) + " folder is set up for this user");
  return std::string(dir);
}

// The user's folders by name: XDG base and user folders; the "app" ones add
// the application's identifier.
Result<std::string> folder_path(const Invoke& call, std::string_view name) {
  std::string id = app_identifier(call);
  auto needs_id = [&](std::string base) -> Result<std::string> {
    if (id.empty()) return fail_call(call, "no application to name the folder after");
    return base + "/" + id;
  };
  if (name == "home") return std::string(g_get_home_dir());
  if (name == "temp") return std::string(g_get_tmp_dir());
  if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "config") return std::string(g_get_user_config_dir());
  if (name == "runtime") {
    // GLib falls back to the cache folder, which is no runtime folder.
    const char* dir = nonempty_env("XDG_RUNTIME_DIR");
    if (!dir) return fail_call(call, "no runtime folder is set up for this user");
    return std::string(dir);
  }
  if (name == "executable") return std::string(g_get_home_dir()) + "/.local/bin";
  if (name == "font") return std::string(g_get_user_data_dir()) + "/fonts";
  if (name == "resource") {
    auto exe = current_exe_path();
    if (!exe) return fail_call(call, exe.error());
    return dirname(*exe);
  }
  if (name == "desktop") return special_dir(call, G_USER_DIRECTORY_DESKTOP, name);
  if (name == "document") return special_dir(call, G_USER_DIRECTORY_DOCUMENTS, name);
  if (name == "download") return special_dir(call, G_USER_DIRECTORY_DOWNLOAD, name);
  if (name == "audio") return special_dir(call, G_USER_DIRECTORY_MUSIC, name);
  if (name == "picture") return special_dir(call, G_USER_DIRECTORY_PICTURES, name);
  if (name == "public") return special_dir(call, G_USER_DIRECTORY_PUBLIC_SHARE, name);
  if (name == "template") return special_dir(call, G_USER_DIRECTORY_TEMPLATES, name);
  if (name == "video") return special_dir(call, G_USER_DIRECTORY_VIDEOS, name);
  if (name == "appData" || name == "appLocalData") return needs_id(g_get_user_data_dir());
  if (name == "appConfig") return needs_id(g_get_user_config_dir());
  if (name == "appCache") return needs_id(g_get_user_cache_dir());
  if (name == "appLog") {
    auto dir = needs_id(g_get_user_data_dir());
    if (!dir) return dir;
    return *dir + "/logs";
  }
  return fail_call(call, "unknown folder name");
}

Result<Json> resolve_directory(const Invoke& call) {
  auto name = read_command_arg<std::string>(call, "directory");
  if (!name) return fail(name.error());
  if (name->size() > kMaxFolderNameBytes) return fail_call(call, "unknown folder name");
  auto below = read_optional_path(call, "path");
  if (!below) return fail(below.error());
  auto base = folder_path(call, *name);
  if (!base) return fail(base.error());
  if (!*below || (*below)->empty()) return Json(normalize(*base));
  return Json(join({*base, **below}));
}

// ---- windows and monitors ----

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Json point_json(long long x, long long y) { return Json{{"x", x}, {"y", y}}; }
Json size_json(long long width, long long height) {
  return Json{{"width", width}, {"height", height}};
}

Json monitor_json(GdkMonitor* monitor) {
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  Json out;
  out["name"] = model ? Json(model) : Json();
  out["size"] = size_json(1LL * area.width * scale, 1LL * area.height * scale);
  out["position"] = point_json(1LL * area.x * scale, 1LL * area.y * scale);
  out["workArea"] = Json{{"position", point_json(1LL * work.x * scale, 1LL * work.y * scale)},
                         {"size", size_json(1LL * work.width * scale, 1LL * work.height * scale)}};
  out["scaleFactor"] = scale;
  return out;
}

Result<GdkDisplay*> display(const Invoke& call) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return fail_call(call, "no display is open");
  return d;
}

Result<Json> available_monitors(const Invoke& call) {
  auto d = display(call);
  if (!d) return fail(d.error());
  Json list = Json::array();
  int count = gdk_display_get_n_monitors(*d);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(*d, i)) list.push_back(monitor_json(m));
  }
  return list;
}

Result<Json> primary_monitor(const Invoke& call) {
  auto d = display(call);
  if (!d) return fail(d.error());
  GdkMonitor* m = gdk_display_get_primary_monitor(*d);
  return m ? monitor_json(m) : Json();
}

Result<double> read_coordinate(const Invoke& call, std::string_view key) {
  auto value = read_command_arg<std::optional<double>>(call, key);
  if (!value) return fail(value.error());
  if (!*value) return fail_call(call, "`" + std::string(key) + "` is missing");
  if (!std::isfinite(**value) || std::fabs(**value) > kMaxCoordinate) {
    return fail_call(call, "`" + std::string(key) + "` is not a screen coordinate");
  }
  return **value;
}

// The monitor whose physical area holds the point, or null.
Result<Json> monitor_from_point(const Invoke& call) {
  auto x = read_coordinate(call, "x");
  if (!x) return fail(x.error());
  auto y = read_coordinate(call, "y");
  if (!y) return fail(y.error());
  auto d = display(call);
  if (!d) return fail(d.error());
  int count = gdk_display_get_n_monitors(*d);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(*d, i);
    if (!m) continue;
    int scale = gdk_monitor_get_scale_factor(m);
    GdkRectangle area;
    gdk_monitor_get_geometry(m, &area);
    double left = 1.0 * area.x * scale, top = 1.0 * area.y * scale;
    if (*x >= left && *x < left + 1.0 * area.width * scale && *y >= top &&
        *y < top + 1.0 * area.height * scale) {
      return monitor_json(m);
    }
  }
  return Json();
}

Result<Json> cursor_position(const Invoke& call) {
  auto d = display(call);
  if (!d) return fail(d.error());
  GdkSeat* seat = gdk_display_get_default_seat(*d);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail_call(call, "no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(*d, x, y);
  int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
  return point_json(1LL * x * scale, 1LL * y * scale);
}

Result<std::optional<std::string>> read_label(const Invoke& call) {
  auto label = read_command_arg<std::optional<std::string>>(call, "label");
  if (!label) return fail(label.error());
  if (*label && (*label)->size() > kMaxLabelBytes) {
    return fail_call(call, "`label` is longer than 256 bytes");
  }
  return label;
}

// The window a call acts on: the one named by "label", else the caller.
Result<WindowState*> target_window(const Invoke& call) {
  auto label = read_label(call);
  if (!label) return fail(label.error());
  WindowState* state = nullptr;
  if (*label) {
    if (!call.app) return fail_call(call, "no application");
    for (auto& w : call.app->windows) {
      if (w.label() == **label) state = w.state();
    }
    if (!state) return fail_call(call, "no window labelled \"" + **label + "\"");
  } else {
    if (!call.window.valid()) return fail_call(call, "the calling window is not available");
    state = call.window.state();
  }
  if (!state->window || !state->view) return fail_call(call, "the window is closed");
  return state;
}

int scale_of(GtkWidget* widget) { return gtk_widget_get_scale_factor(widget); }

// The window's GDK state, which is only there once the window is realized.
GdkWindowState gdk_state(WindowState& s) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(s.window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

Geometry inner_geometry(WindowState& s) {
  Geometry g;
  gtk_window_get_size(s.window, &g.width, &g.height);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(s.window));
  // A window never shown has no place on screen yet; the one it asked for stands in.
  if (gdk) gdk_window_get_origin(gdk, &g.x, &g.y);
  else gtk_window_get_position(s.window, &g.x, &g.y);
  return g;
}

// With the window manager's frame, where there is one.
Geometry outer_geometry(WindowState& s) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(s.window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(s.window))) return inner_geometry(s);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return Geometry{frame.x, frame.y, frame.width, frame.height};
}

Json current_monitor(WindowState& s) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(s.window));
  if (!d) return Json();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(s.window));
  GdkMonitor* m = nullptr;
  if (gdk) {
    m = gdk_display_get_monitor_at_window(d, gdk);
  } else {
    Geometry g = inner_geometry(s);
    m = gdk_display_get_monitor_at_point(d, g.x + g.width / 2, g.y + g.height / 2);
  }
  return m ? monitor_json(m) : Json();
}

std::string theme(WindowState& s) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(s.window));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &name, nullptr);
  std::string theme_name = name ? name : "";
  g_free(name);
  for (char& c : theme_name) c = static_cast<char>(g_ascii_tolower(c));
  // Dark variants are named "<theme>-dark" or "<theme>:dark".
  bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return dark ? "dark" : "light";
}

bool normal_window(WindowState& s) {
  return gtk_window_get_type_hint(s.window) == GDK_WINDOW_TYPE_HINT_NORMAL;
}

Result<Json> window_query(const std::string& command, WindowState& s) {
  GtkWidget* widget = GTK_WIDGET(s.window);
  int scale = scale_of(widget);
  if (command == "title") {
    const char* title = gtk_window_get_title(s.window);
    return Json(title ? title : "");
  }
  if (command == "scale_factor") return Json(scale);
  if (command == "inner_size" || command == "outer_size") {
    Geometry g = command == "inner_size" ? inner_geometry(s) : outer_geometry(s);
    return size_json(1LL * g.width * scale, 1LL * g.height * scale);
  }
  if (command == "inner_position" || command == "outer_position") {
    Geometry g = command == "inner_position" ? inner_geometry(s) : outer_geometry(s);
    return point_json(1LL * g.x * scale, 1LL * g.y * scale);
  }
  if (command == "current_monitor") return current_monitor(s);
  if (command == "theme") return Json(theme(s));
  if (command == "is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(widget)));
  if (command == "is_focused") return Json(static_cast<bool>(gtk_window_is_active(s.window)));
  if (command == "is_enabled") return Json(static_cast<bool>(gtk_widget_is_sensitive(widget)));
  if (command == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(s.window)));
  if (command == "is_closable") return Json(static_cast<bool>(gtk_window_get_deletable(s.window)));
  if (command == "is_resizable") return Json(static_cast<bool>(gtk_window_get_resizable(s.window)));
  // GTK has no switch for these two: the window's kind and size rule decide.
  if (command == "is_maximizable") {
    return Json(normal_window(s) && gtk_window_get_resizable(s.window));
  }
  if (command == "is_minimizable") return Json(normal_window(s));
  if (command == "is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(s.window)));
  if (command == "is_minimized") return Json((gdk_state(s) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_fullscreen") return Json((gdk_state(s) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "is_always_on_top") return Json((gdk_state(s) & GDK_WINDOW_STATE_ABOVE) != 0);
  if (command == "internal_toggle_maximize") {
    if (gtk_window_get_resizable(s.window)) {
      if (gtk_window_is_maximized(s.window)) gtk_window_unmaximize(s.window);
      else gtk_window_maximize(s.window);
    }
    return Json();
  }
  return fail("Command plugin:window|" + command + " not found");
}

std::optional<Geometry> view_geometry(WindowState& s) {
  GtkWidget* view = GTK_WIDGET(s.view);
  GtkAllocation alloc;
  gtk_widget_get_allocation(view, &alloc);
  // A view never laid out has GTK's 1x1 placeholder allocation.
  if (!gtk_widget_get_realized(view) || alloc.width <= 1 || alloc.height <= 1) return std::nullopt;
  Geometry g{0, 0, alloc.width, alloc.height};
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (top && top != view) gtk_widget_translate_coordinates(view, top, 0, 0, &g.x, &g.y);
  return g;
}

}  // namespace

Result<Json> path_group(const std::string& command, Invoke& call) {
  if (command == "join" || command == "resolve") {
    auto parts = read_path_list(call);
    if (!parts) return fail(parts.error());
    if (command == "join") return Json(join(*parts));
    auto cwd = current_dir(call);
    if (!cwd) return fail(cwd.error());
    std::string out = *cwd;
    for (const auto& part : *parts) {
      if (part.empty()) continue;
      out = is_absolute(part) ? part : out + "/" + part;
    }
    return Json(normalize(out));
  }
  if (command == "resolve_directory") return resolve_directory(call);
  if (command != "basename" && command != "dirname" && command != "extname" &&
      command != "is_absolute" && command != "normalize") {
    return fail("Command plugin:path|" + command + " not found");
  }
  auto path = read_path(call);
  if (!path) return fail(path.error());
  if (command == "is_absolute") return Json(is_absolute(*path));
  if (command == "normalize") return Json(normalize(*path));
  if (command == "dirname") return Json(dirname(*path));
  if (command == "extname") return Json(std::string(extname(*path)));
  // basename: an "ext" such as "txt" or ".txt" comes off a name that has more before it.
  auto ext = read_optional_path(call, "ext");
  if (!ext) return fail(ext.error());
  std::string name(basename(*path));
  if (*ext && !(*ext)->empty()) {
    std::string suffix = (*ext)->front() == '.' ? **ext : "." + **ext;
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
    }
  }
  return Json(name);
}

Result<Json> webview_group(const std::string& command, Invoke& call) {
  if (command == "internal_toggle_devtools") {
    return fail_call(call, "this host does not offer developer tools");
  }
  if (command == "get_all_webviews") {
    if (!call.app) return fail_call(call, "no application");
    Json list = Json::array();
    for (auto& w : call.app->windows) {
      if (w.state()->view) list.push_back(Json{{"label", w.label()}, {"windowLabel", w.label()}});
    }
    return list;
  }
  if (command != "webview_position" && command != "webview_size") {
    return fail("Command plugin:webview|" + command + " not found");
  }
  auto target = target_window(call);
  if (!target) return fail(target.error());
  WindowState& s = **target;
  int scale = scale_of(GTK_WIDGET(s.view));
  // Each window holds one view that fills it.
  Geometry g = view_geometry(s).value_or(Geometry{0, 0, 0, 0});
  if (g.width == 0) gtk_window_get_size(s.window, &g.width, &g.height);
  if (command == "webview_position") return point_json(1LL * g.x * scale, 1LL * g.y * scale);
  return size_json(1LL * g.width * scale, 1LL * g.height * scale);
}

Result<Json> window_group(const std::string& command, Invoke& call) {
  if (command == "activity_name" || command == "scene_identifier") {
    return fail_call(call, "this host does not offer it (it belongs to mobile systems)");
  }
  if (command == "available_monitors") return available_monitors(call);
  if (command == "primary_monitor") return primary_monitor(call);
  if (command == "monitor_from_point") return monitor_from_point(call);
  if (command == "cursor_position") return cursor_position(call);
  if (command == "get_all_windows") {
    if (!call.app) return fail_call(call, "no application");
    Json labels = Json::array();
    for (auto& w : call.app->windows) labels.push_back(w.label());
    return labels;
  }
  auto target = target_window(call);
  if (!target) return fail(target.error());
  return window_query(command, **target);
}

}  // namespace lumora::host::detail
