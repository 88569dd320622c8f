// The panel address choice over any command line: the input, split at NUL
// bytes, is the argument list after the program path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "context/page_address.h"
#include "src/main/launch.h"
#include "src/commands/panel_url.h"
#include "tests/fuzz/check.h"

using lumora::fuzz::require;
using namespace lumora::shell;
using lumora::commands::DEFAULT_PANEL_URL;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"/usr/bin/lumora-studio"};
  std::string piece;
  for (const char c : lumora::fuzz::as_text(data, size)) {
    if (c == '\0') {
      args.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  args.push_back(piece);

  const std::string fallback = DEFAULT_PANEL_URL;
  const std::string chosen = choose_panel_url(args);
  require(chosen == fallback || chosen == args[1], "the built-in address or the argument as typed");
  if (chosen != fallback) {
    const auto given = lumora::context::parse_url(chosen);
    const auto builtin = lumora::context::parse_url(fallback);
    require(given && builtin, "an accepted address parses");
    require(given->scheme() == "https", "an accepted address is https");
    require(given->host() == builtin->host(), "an accepted address is on the panel host");
  }
  // Arguments after the first are never looked at.
  require(choose_panel_url({args[0], args[1]}) == chosen, "later arguments change nothing");
  return 0;
}
