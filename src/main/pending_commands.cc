// Bodies of commands whose work is still being built. Each answers a clear
// error until its real body replaces it; remove a stub when its body lands.
#include "src/main/command_bodies.h"

namespace lumora::commands {
namespace {
void not_available_yet(host::Invoke& call) {
  host::reply_to_page(call, host::fail(call.command + ": not available yet"));
}
}  // namespace

}  // namespace lumora::commands
