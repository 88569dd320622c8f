// The offline page's text, filled for one failure.
#pragma once

#include <string>
#include <string_view>

namespace lumora::shell {

// "&", "<", ">" and '"' as entities, the ampersand first.
std::string escape_html(std::string_view text);

// The whole page: the display name as title and heading, the error status in
// its small text, and a retry of retry_url every 10 s and on its button.
std::string offline_page_html(std::string_view display_name, int web_error_status,
                              std::string_view retry_url);

}  // namespace lumora::shell
