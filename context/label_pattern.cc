#include "context/label_pattern.h"

namespace lumora::context {

LabelPattern::LabelPattern(std::string_view text) : text_(text) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t star = text.find('*', start);
    runs_.emplace_back(text.substr(start, star == std::string_view::npos ? text.npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
}

bool LabelPattern::matches(std::string_view label) const {
  if (runs_.size() == 1) return label == runs_.front();
  const std::string& first = runs_.front();
  const std::string& last = runs_.back();
  if (label.size() < first.size() + last.size()) return false;
  if (!label.starts_with(first) || !label.ends_with(last)) return false;
  // The middle runs in order, each as early as it fits: if any placement
  // works, the leftmost one does.
  std::string_view middle = label.substr(first.size(), label.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < runs_.size(); ++i) {
    const std::size_t at = middle.find(runs_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + runs_[i].size());
  }
  return true;
}

}  // namespace lumora::context
