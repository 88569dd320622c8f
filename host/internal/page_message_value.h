// Reading a page's command message straight off its JSC value when its
// arguments hold long texts (download chunks): for those, writing the whole
// message out as JSON text and parsing it again costs more than the rest.
#pragma once

#include <jsc/jsc.h>

#include <cstdint>
#include <optional>

#include "host/json.h"

namespace lumora::host::detail {

// The message as its JSON text would read (see read_message_json), or none
// when its arguments hold no long text or any part of it does not read this
// way; the caller then goes the JSON way, which also words the error.
std::optional<Json> read_message_with_long_texts(JSCValue* message);

// A text's length in UTF-16 units; -1 for anything that is not a text.
std::int32_t text_length(JSCValue* value);

// Whether the value is a text without NUL and without lone surrogates (it
// then converts to UTF-8 whole).
bool is_plain_text(JSCValue* value);

}  // namespace lumora::host::detail
