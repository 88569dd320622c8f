#include "src/main/launch.h"

#include <cstdlib>

#include "context/page_address.h"
#include "host/platform.h"
#include "src/commands/panel_url.h"

namespace lumora::shell {

std::string display_name_for_language(unsigned language_id) {
  return (language_id & 0x3FF) == 0x29 ? "استودیوی لومورا" : "Lumora Studio";
}

std::string product_display_name() { return display_name_for_language(host::ui_language()); }

std::string choose_panel_url(const std::vector<std::string>& args) {
  std::string fallback = commands::DEFAULT_PANEL_URL;
  if (args.size() < 2) return fallback;
  const std::string& candidate = args[1];
  auto given = context::parse_url(candidate);
  auto builtin = context::parse_url(fallback);
  if (!given || !builtin) return fallback;
  if (given->scheme() != "https" || !given->has_authority() || given->host().empty()) return fallback;
  if (given->host() != builtin->host()) return fallback;
  return candidate;
}

void set_webview_env_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (std::getenv(name) == nullptr) ::setenv(name, "1", 0);
  }
}

}  // namespace lumora::shell
