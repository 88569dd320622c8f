// Which windows and page origins may call which commands.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::context {

class PermissionTable {
 public:
  static PermissionTable build();

  // page_is_local: the page is served by the app-page scheme.
  bool allows(std::string_view key, std::string_view window_label,
              std::string_view webview_label, std::string_view page_url,
              bool page_is_local) const;

  // implementation-defined members follow
};

// "Command " + key + " not allowed by ACL"
std::string acl_refusal(std::string_view key);

}  // namespace lumora::context
