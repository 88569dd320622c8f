// Which windows and page origins may call which commands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/label_pattern.h"
#include "context/origin_pattern.h"

namespace lumora::context {

// Local: a page served by the app-page scheme. Remote: a page whose address
// matches the pattern (never a page of the app-page scheme).
struct GrantOrigin {
  std::optional<OriginPattern> remote;  // none for the local grant

  bool is_local() const { return !remote.has_value(); }
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<LabelPattern> window_labels;
  std::vector<LabelPattern> webview_labels;
  std::optional<std::uint64_t> scope_id;
};

using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

class PermissionTable {
 public:
  // The 122 command keys, each with the same four grants. A pattern that
  // does not parse ends the process: it is a fault of the program.
  static PermissionTable build();

  // page_is_local: the page is served by the app-page scheme.
  bool allows(std::string_view key, std::string_view window_label,
              std::string_view webview_label, std::string_view page_url,
              bool page_is_local) const;

  // Some grant's origin covers the page, whatever the command and window:
  // the pages the shell takes for its own service.
  bool admits_origin(std::string_view page_url, bool page_is_local) const;

  const CommandGrants& allowed_commands() const { return allowed_; }
  const CommandGrants& denied_commands() const { return denied_; }

 private:
  CommandGrants allowed_;
  CommandGrants denied_;  // empty in this program
};

// "Command " + key + " not allowed by ACL"
std::string acl_refusal(std::string_view key);

}  // namespace lumora::context
