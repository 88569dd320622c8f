#include "src/gate/gate_commands.h"

#include <atomic>

namespace lumora::gate {
namespace {
std::atomic<bool> ready_flag{false};
}  // namespace

bool page_ready() { return ready_flag.load(); }

void mark_page_ready() { ready_flag.exchange(true); }

}  // namespace lumora::gate
