#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace lumora::tolvar {

// The catalogue installer download in progress; one per process, behind its mutex.
struct CatalogueDownload {
  struct Value {
    std::optional<std::string> path;  // none when idle
    std::uint64_t total = 0;          // 0 when the page gave none
    std::uint64_t received = 0;
  };
  std::mutex mutex;
  Value value;
};

}  // namespace lumora::tolvar
