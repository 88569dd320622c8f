// Reading a page's command message (a JSC value) into JSON.
#pragma once

#include <jsc/jsc.h>

#include "host/json.h"

namespace lumora::host::detail {

// The message as JSON.stringify and a JSON parse would give it, or a
// discarded value where those fail. Long texts among the message's
// arguments are taken straight from the JS value: for download chunks the
// JSON text and its parse cost more than everything else.
Json read_page_message(JSCValue* message);

}  // namespace lumora::host::detail
