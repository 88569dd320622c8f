/*
 * Decides whether a page may call a command, from a table filled up front and only read by the
 * checks. Building gives each command key its own copy of the same grants. A check looks for a
 * denial first, then for an allowed grant whose origin and label both fit; a key without an entry
 * is refused. Remote addresses pass through a per-thread cache of the last parsed origin, the one
 * piece of state that changes between checks.
 */
#include "context/permission_table.h"

#include <algorithm>
#include <array>

#include "build_settings.h"
#include "context/command_names.h"
#include "context/internal/build_failure.h"

namespace lumora::context {
namespace {

constexpr std::array<std::string_view, 3> window_label_patterns = {"main", "pelko-battle-*",
                                                                   "private-*"};

// Without a pattern origin.remote stays empty, which is what makes the grant local. The webview
// list is left empty, so with these grants the window label alone decides in allows().
CommandGrant make_grant(std::optional<std::string_view> origin_pattern) {
  CommandGrant grant;
  for (std::string_view pattern : window_label_patterns) grant.window_labels.emplace_back(pattern);
  if (origin_pattern) {
    auto parsed = OriginPattern::parse(*origin_pattern);
    if (!parsed) internal::build_failure(parsed.error());
    grant.origin.remote = std::move(*parsed);
  }
  return grant;
}

// Local, the service, the globe product, every https subdomain of the service domain.
std::vector<CommandGrant> make_grants() {
  const std::string service_subdomains = std::string("https://*.") + build::service_domain;
  std::vector<CommandGrant> grants;
  grants.push_back(make_grant(std::nullopt));
  grants.push_back(make_grant(build::service_origin));
  grants.push_back(make_grant(build::globe_origin));
  grants.push_back(make_grant(service_subdomains));
  return grants;
}

// Local and remote exclude each other: a local page never satisfies a pattern, and a remote page
// whose address gave no origin matches no grant.
bool origin_matches(const GrantOrigin& origin, const std::optional<PageOrigin>& page,
                    bool page_is_local) {
  if (origin.is_local()) return page_is_local;
  return !page_is_local && page && origin.remote->matches(*page);
}

// A page sends its commands from one address until it navigates: the origin
// of the last address checked on this thread is kept, so the address is
// parsed once per page instead of once per command. Same text, same origin.
const std::optional<PageOrigin>& origin_of(std::string_view page_url) {
  // One cache per thread needs no lock. The returned reference shows a new value once this thread
  // asks about a different address, so it should not be kept beyond the current check.
  thread_local std::string last_url;
  thread_local std::optional<PageOrigin> last_origin;
  // Tells a cache not yet filled from one that holds the result for an empty address.
  thread_local bool known = false;
  if (!known || last_url != page_url) {
    last_origin = PageOrigin::from_url(page_url);
    last_url.assign(page_url);
    known = true;
  }
  return last_origin;
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const LabelPattern& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

}  // namespace

PermissionTable PermissionTable::build() {
  std::vector<std::string> keys(own_command_names.begin(), own_command_names.end());
  // Only the default sets enter the table: a command listed in a group's `others` gets no key
  // here, so allows() refuses it.
  for (const BuiltinCommandGroup& group : builtin_command_groups()) {
    for (std::string_view command : group.default_set) {
      keys.push_back(builtin_command_key(group.name, command));
    }
  }
  std::sort(keys.begin(), keys.end());
  PermissionTable table;
  for (std::string& key : keys) table.allowed_.emplace(std::move(key), make_grants());
  return table;
}

bool PermissionTable::allows(std::string_view key, std::string_view window_label,
                             std::string_view webview_label, std::string_view page_url,
                             bool page_is_local) const {
  // A named empty value lets both branches of the choice below be references, so no origin is
  // copied; a local page is not parsed and leaves the cache as it was.
  static const std::optional<PageOrigin> none;
  const std::optional<PageOrigin>& page = page_is_local ? none : origin_of(page_url);
  // A denial counts on its origin alone, whatever the labels, and is settled before any allowed
  // grant is looked at.
  if (auto denied = denied_.find(key); denied != denied_.end()) {
    for (const CommandGrant& grant : denied->second) {
      if (origin_matches(grant.origin, page, page_is_local)) return false;
    }
  }
  const auto allowed = allowed_.find(key);
  if (allowed == allowed_.end()) return false;
  for (const CommandGrant& grant : allowed->second) {
    if (!origin_matches(grant.origin, page, page_is_local)) continue;
    if (any_matches(grant.webview_labels, webview_label) ||
        any_matches(grant.window_labels, window_label)) {
      return true;
    }
  }
  return false;
}

// Labels and denied_ play no part here. The walk stops at the first grant that fits, while a page
// that fits none goes through them all.
bool PermissionTable::admits_origin(std::string_view page_url, bool page_is_local) const {
  static const std::optional<PageOrigin> none;
  const std::optional<PageOrigin>& page = page_is_local ? none : origin_of(page_url);
  for (const auto& [key, grants] : allowed_) {
    for (const CommandGrant& grant : grants) {
      if (origin_matches(grant.origin, page, page_is_local)) return true;
    }
  }
  return false;
}

std::string acl_refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace lumora::context
