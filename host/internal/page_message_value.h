// Reading a page's command message straight off its JSC value when its
// arguments hold long texts (download chunks): for those, writing the whole
// message out as JSON text and parsing it again costs more than the rest.
#pragma once

#include <jsc/jsc.h>

#include <optional>
#include <string_view>
#include <vector>

#include "host/json.h"

namespace lumora::host::detail {

// The message as its JSON text would read (see read_message_json), or none
// when its arguments hold no long text or any part of it does not read this
// way; the caller then goes the JSON way, which also words the error. A long
// text under one of `base64_args` that the engine decodes as the shell's own
// decoder would is read as its bytes (a JSON binary value) instead.
std::optional<Json> read_message_with_long_texts(JSCValue* message,
                                                 const std::vector<std::string_view>& base64_args);

// The bytes of a base64 text as the engine decodes it (blanks skipped,
// padding optional), or none: for a text the engine refuses, and for one with
// a form feed, which it skips as a blank. The command then decodes the text
// itself, by its own rules and with its own words.
std::optional<Json> decode_base64_in_engine(JSCValue* text);

// A small script function of ours made once per script context and kept with
// it (JSC's C API lacks a few plain questions, such as a text's length).
JSCValue* context_function(JSCContext* context, const char* name, const char* source);

}  // namespace lumora::host::detail
