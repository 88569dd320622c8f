// Window and web-view label patterns: "*" matches any run of characters,
// every other character matches itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora::context {

class LabelPattern {
 public:
  // Every text is a valid pattern.
  explicit LabelPattern(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  // The literal runs between the stars; one run when there is no star.
  std::vector<std::string> runs_;
};

}  // namespace lumora::context
