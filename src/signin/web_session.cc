#include "src/signin/web_session.h"

namespace lumora::signin {

host::Status clear_web_session_then_load(const host::Window& window,
                                         std::optional<std::string> address) {
  // Loading only after the clear keeps the old session cookie from going out
  // with the request. A failed clear is not reported; the page loads anyway.
  return host::clear_browsing_data(window, [window, address = std::move(address)] {
    if (address) (void)host::navigate_page(window, *address);
  });
}

}  // namespace lumora::signin
