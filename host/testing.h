// For tests: page calls made in code, answered through the host's own reply
// path, and an application object without windows or event loop.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "host/host.h"

namespace lumora::host {

// A call whose answer goes to on_answer (exactly once). The window may be empty.
Invoke make_invoke(std::string command, Json args,
                   std::function<void(Result<Json>)> on_answer,
                   Window window = {}, App* app = nullptr);

// Hands body a call made with make_invoke and waits until nothing holds the
// call any more (a task answers later, from another thread; a minute at
// most); gives every answer the call got, in order.
std::vector<Result<Json>> answers_when_done(const std::function<void(Invoke)>& body, std::string command,
                                            Json args, Window window = {}, App* app = nullptr);

// An application with process-wide values but no event loop; window
// operations on it fail.
std::shared_ptr<App> new_detached_app(context::AppContext context);

}  // namespace lumora::host
