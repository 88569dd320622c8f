// Whether the page that made a call is still there to hear its answer. Work
// that only a page waits for can be dropped once that page has gone.
#pragma once

#include <cstdint>
#include <memory>

#include "host/host.h"

namespace lumora::host {

namespace detail {
struct PageLife;
}

class CallerWatch {
 public:
  // No page behind the call (the shell's own): always waiting.
  CallerWatch() = default;
  CallerWatch(std::shared_ptr<const detail::PageLife> life, std::uint64_t document)
      : life_(std::move(life)), document_(document) {}

  // False once the calling window has closed or shows another document (a
  // reload counts; a same-document navigation does not). Any thread.
  bool waiting() const;

 private:
  std::shared_ptr<const detail::PageLife> life_;
  std::uint64_t document_ = 0;
};

// The watch of a call's page, as the page is when this runs (any thread; it
// waits for the event loop when called elsewhere). A call whose window has
// closed already is not waiting.
CallerWatch watch_caller(const Invoke& call);

}  // namespace lumora::host
