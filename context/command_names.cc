#include "context/command_names.h"

#include <algorithm>

namespace lumora::context {

const std::array<std::string_view, 30> own_command_names = {
    "pelko_app_ready",        "pelko_gate_open",       "pelko_gate_show",
    "pelko_open_app_window",  "pelko_open_window",     "pelko_rd_info",
    "pelko_rd_new_password",  "pelko_rd_set_password", "pelko_rd_start",
    "pelko_signin_forget",    "pelko_signin_forget_here", "pelko_signin_mint",
    "pelko_signin_share",     "pelko_signin_state",    "pelko_tolvar_begin",
    "pelko_tolvar_cancel",    "pelko_tolvar_chunk",    "pelko_tolvar_install",
    "pelko_tolvar_installed", "pelko_tolvar_launch",   "pelko_update_begin",
    "pelko_update_chunk",     "pelko_update_install",  "pelko_window_ctl",
    "tts_available",          "tts_speak",             "tts_stop",
    "vesk_devtools",          "vesk_private_window",   "vesk_set_options",
};

namespace {

constexpr std::string_view app_default[] = {
    "bundle_type",       "host_version",
    "identifier",        "name",
    "register_listener", "remove_listener",
    "supports_multiple_windows", "version",
};
constexpr std::string_view app_others[] = {
    "app_hide",          "app_show",
    "default_window_icon", "fetch_data_store_identifiers",
    "remove_data_store", "set_app_theme",
    "set_dock_visibility",
};

constexpr std::string_view event_default[] = {"emit", "emit_to", "listen", "unlisten"};

constexpr std::string_view image_default[] = {"from_bytes", "from_path", "new", "rgba", "size"};

constexpr std::string_view menu_default[] = {
    "append",          "create_default",  "get",
    "insert",          "is_checked",      "is_enabled",
    "items",           "new",             "popup",
    "prepend",         "remove",          "remove_at",
    "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled",     "set_icon",        "set_text",
    "text",
};

constexpr std::string_view path_default[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};

constexpr std::string_view resources_default[] = {"close"};

constexpr std::string_view tray_default[] = {
    "get_by_id",        "new",
    "remove_by_id",     "set_icon",
    "set_icon_as_template", "set_icon_with_as_template",
    "set_menu",         "set_show_menu_on_left_click",
    "set_temp_dir_path", "set_title",
    "set_tooltip",      "set_visible",
};

constexpr std::string_view webview_default[] = {
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
};
constexpr std::string_view webview_others[] = {
    "clear_all_browsing_data", "create_webview",
    "create_webview_window",   "print",
    "reparent",                "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus",
    "set_webview_position",    "set_webview_size",
    "set_webview_zoom",        "webview_close",
    "webview_hide",            "webview_show",
};

constexpr std::string_view window_default[] = {
    "activity_name",     "available_monitors",  "current_monitor",
    "cursor_position",   "get_all_windows",     "inner_position",
    "inner_size",        "internal_toggle_maximize", "is_always_on_top",
    "is_closable",       "is_decorated",        "is_enabled",
    "is_focused",        "is_fullscreen",       "is_maximizable",
    "is_maximized",      "is_minimizable",      "is_minimized",
    "is_resizable",      "is_visible",          "monitor_from_point",
    "outer_position",    "outer_size",          "primary_monitor",
    "scale_factor",      "scene_identifier",    "theme",
    "title",
};
constexpr std::string_view window_others[] = {
    "center",               "close",                 "create",
    "destroy",              "hide",                  "maximize",
    "minimize",             "request_user_attention", "set_always_on_bottom",
    "set_always_on_top",    "set_background_color",  "set_badge_count",
    "set_badge_label",      "set_closable",          "set_content_protected",
    "set_cursor_grab",      "set_cursor_icon",       "set_cursor_position",
    "set_cursor_visible",   "set_decorations",       "set_effects",
    "set_enabled",          "set_focus",             "set_focusable",
    "set_fullscreen",       "set_icon",              "set_ignore_cursor_events",
    "set_max_size",         "set_maximizable",       "set_min_size",
    "set_minimizable",      "set_overlay_icon",      "set_position",
    "set_progress_bar",     "set_resizable",         "set_shadow",
    "set_simple_fullscreen", "set_size",             "set_size_constraints",
    "set_skip_taskbar",     "set_theme",             "set_title",
    "set_title_bar_style",  "set_visible_on_all_workspaces", "show",
    "start_dragging",       "start_resize_dragging", "toggle_maximize",
    "unmaximize",           "unminimize",
};

constexpr BuiltinCommandGroup groups[] = {
    {"app", app_default, app_others},
    {"event", event_default, {}},
    {"image", image_default, {}},
    {"menu", menu_default, {}},
    {"path", path_default, {}},
    {"resources", resources_default, {}},
    {"tray", tray_default, {}},
    {"webview", webview_default, webview_others},
    {"window", window_default, window_others},
};

}  // namespace

std::span<const BuiltinCommandGroup> builtin_command_groups() { return groups; }

std::string builtin_command_key(std::string_view group, std::string_view command) {
  std::string key = "plugin:";
  key.append(group).append("|").append(command);
  return key;
}

std::string permission_identifier(std::string_view verb, std::string_view command) {
  std::string identifier(verb);
  identifier += '-';
  const std::size_t start = identifier.size();
  identifier.append(command);
  std::replace(identifier.begin() + static_cast<std::ptrdiff_t>(start), identifier.end(), '_', '-');
  return identifier;
}

}  // namespace lumora::context
