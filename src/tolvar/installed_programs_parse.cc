#include "src/tolvar/installed_programs_parse.h"

#include "src/commands/unicode_text.h"

namespace lumora::tolvar {
namespace {

bool separator(char c) { return c == '\\' || c == '/'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a drive ("C:") or UNC ("\\server\share") prefix.
std::size_t prefix_length(std::string_view path) {
  if (path.size() >= 2 && ascii_letter(path[0]) && path[1] == ':') return 2;
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    std::size_t i = 2;
    while (i < path.size() && !separator(path[i])) ++i;  // server
    if (i < path.size()) ++i;
    while (i < path.size() && !separator(path[i])) ++i;  // share
    return i;
  }
  return 0;
}

// Whether a JSON text opens more than `limit` arrays and objects inside one
// another; brackets inside texts do not count. The reader keeps no stack of
// its own, but a value nested that deep would be copied, compared and written
// out by recursion later on. (The reader's own depth callback makes it scan
// the whole parent array at every element's end: quadratic on a long list.)
bool nested_past(std::string_view json, int limit) {
  int depth = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_text) {
      if (c == '\\') ++i;
      else if (c == '"') in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> windows_parent(std::string_view path) {
  std::size_t start = prefix_length(path);
  if (start < path.size() && separator(path[start])) ++start;  // the root
  std::size_t end = path.size();
  while (end > start && separator(path[end - 1])) --end;
  if (end <= start) return std::nullopt;
  std::size_t cut = end;
  while (cut > start && !separator(path[cut - 1])) --cut;
  while (cut > start && separator(path[cut - 1])) --cut;
  return std::string(path.substr(0, cut));
}

Json derive_app_location(Json element) {
  if (!element.is_object()) return element;
  if (auto it = element.find("location"); it != element.end() && it->is_string() &&
                                          !it->get_ref<const std::string&>().empty()) {
    return element;
  }
  auto icon = element.find("icon");
  if (icon == element.end() || !icon->is_string()) return element;
  std::string_view text = icon->get_ref<const std::string&>();
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  text = text.substr(0, text.find(','));
  if (auto parent = windows_parent(text)) element["location"] = commands::lossy_text(*parent);
  return element;
}

Json parse_installed_programs(std::string_view output) {
  const std::string text = commands::lossy_text(output);
  std::string_view rest = text;
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (rest.starts_with(bom)) rest.remove_prefix(bom.size());
  rest = commands::trim_white_space(rest);
  // Marks count only at the very start; the reader would skip one here by itself.
  if (rest.starts_with(bom)) return Json::array();

  if (nested_past(rest, kMaxInstalledProgramsDepth)) return Json::array();
  Json value = Json::parse(rest.begin(), rest.end(), nullptr, false);
  Json list = Json::array();
  if (value.is_array()) {
    for (auto& element : value) list.push_back(derive_app_location(std::move(element)));
  } else if (value.is_object()) {
    list.push_back(derive_app_location(std::move(value)));
  }
  return list;
}

}  // namespace lumora::tolvar
