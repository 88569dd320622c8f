// What main chooses at start and hands to the setup hook.
#pragma once

#include <string>
#include <vector>

namespace lumora::shell {

struct LaunchSettings {
  std::string display_name;
  std::string panel_url;
};

// "استودیوی لومورا" under a Persian UI language, else "Lumora Studio"; a new text each call.
std::string product_display_name();
std::string display_name_for_language(unsigned language_id);

// The first argument after the program path, exactly as typed, when it is an
// https address on the built-in panel's host; else the built-in panel address.
std::string choose_panel_url(const std::vector<std::string>& args);

// Sets a web-view environment default only when the variable is absent.
void set_webview_env_defaults();

}  // namespace lumora::shell
