// Reading a page's command message straight off its JSC value when its
// arguments hold long texts (download chunks): for those, writing the whole
// message out as JSON text and parsing it again costs more than the rest.
#pragma once

#include <jsc/jsc.h>

#include <optional>

#include "host/json.h"

namespace lumora::host::detail {

// The message as its JSON text would read (see read_message_json), or none
// when its arguments hold no long text or any part of it does not read this
// way; the caller then goes the JSON way, which also words the error.
std::optional<Json> read_message_with_long_texts(JSCValue* message);

// A small script function of ours made once per script context and kept with
// it (JSC's C API lacks a few plain questions, such as a text's length).
JSCValue* context_function(JSCContext* context, const char* name, const char* source);

}  // namespace lumora::host::detail
