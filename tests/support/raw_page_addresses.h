// Panel addresses as the web view reports them: "[ ] { } | ^", backtick,
// backslash, stray "%" and a second "#" stay raw. Every check of a page
// address must read each of them as the panel host's own page.
#pragma once

#include <string>
#include <vector>

#include "build_settings.h"

namespace lumora::fixtures {

inline std::vector<std::string> raw_panel_tails() {
  return {
      "/app/lumora?standalone=1&sv=1.1.0.10&ids[]=1#/rooms|2",
      "/app/lumora?q={}",
      "/app/lumora#/rooms|2",
      "/app/lumora?a=^&b=`",
      "/app/lumora?x=[1]#/a/[b]/{c}",
      "/app/lumora/|/[x]/{y}/^/`",
      "/app/lumora?p=100%&q=%zz",
      "/app/lumora#/a#b",
      "/app/lumora?path=a\\b#c\\d",
  };
}

// The panel host's origin followed by each raw tail.
inline std::vector<std::string> raw_panel_addresses() {
  std::vector<std::string> addresses;
  for (const std::string& tail : raw_panel_tails()) {
    addresses.push_back(std::string(build::service_origin) + tail);
  }
  return addresses;
}

}  // namespace lumora::fixtures
