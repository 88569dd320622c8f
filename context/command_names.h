// The names of every command a page can call: the shell's own, and the host's
// built-in command groups.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace lumora::context {

// The shell's own commands, in byte order.
extern const std::array<std::string_view, 30> own_command_names;

struct BuiltinCommandGroup {
  std::string_view name;                          // "window"
  std::span<const std::string_view> default_set;  // allowed to pages, in byte order
  std::span<const std::string_view> others;       // named by the manifest only, never allowed
};

// The nine groups, in byte order of their names.
std::span<const BuiltinCommandGroup> builtin_command_groups();

// "plugin:" + group + "|" + command, the key a page calls a built-in command by.
std::string builtin_command_key(std::string_view group, std::string_view command);

// "allow-" or "deny-" followed by the command name with every "_" made "-".
std::string permission_identifier(std::string_view verb, std::string_view command);

}  // namespace lumora::context
