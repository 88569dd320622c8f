#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace lumora::shell {

// Turns the web view's own error page off and shows the shell's offline page
// after every failed top-level navigation. Main thread only.
void install_offline_page_handler(std::string display_name, std::string retry_url,
                                  WebKitWebView* view);

}  // namespace lumora::shell
