#include "src/commands/own_page.h"

#include "context/page_address.h"
#include "src/commands/panel_url.h"

namespace lumora::commands {

bool is_own_page_at(std::string_view page_url, std::string_view window_label) {
  auto panel = context::parse_url(DEFAULT_PANEL_URL);
  if (!panel) return false;
  auto page = context::parse_url(page_url);
  if (!page) return false;
  if (page->scheme() != "https") return false;
  if (page->has_authority() != panel->has_authority()) return false;
  if (page->has_authority() && page->host() != panel->host()) return false;
  return window_label == "main";
}

bool is_own_page(const host::Invoke& call) {
  if (!call.window.valid()) return false;
  return is_own_page_at(call.page_url, call.window.label());
}

}  // namespace lumora::commands
