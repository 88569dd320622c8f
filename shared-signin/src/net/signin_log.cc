#include "shared-signin/src/net/signin_log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumora::shared_signin {

void signin_log(std::string_view text) {
  // One write, so lines of several threads do not interleave.
  std::string line = "[pelko-signin] ";
  line += text;
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace lumora::shared_signin
