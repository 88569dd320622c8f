// Reading a page command's arguments straight off their JSC value: their size
// as JSON text before any text is made, and long texts (download chunks)
// taken as they are, for which writing JSON text and parsing it again costs
// more than the rest.
#pragma once

#include <jsc/jsc.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/json.h"

namespace lumora::host::detail {

// Texts of this many UTF-16 units or more are read straight off the value.
inline constexpr std::int64_t kLongText = 16 * 1024;

// The size of the arguments as JSON text (UTF-16 units, as JSON.stringify
// would write them; for arguments well within the limit, long texts count
// without their escapes) or why they cannot be read: nested too deep, containing
// themselves, or over kMaxPageArgsText, which is found by counting alone,
// before any text is made. Shared parts count once per reference, so a tree
// of shared references costs its size, not its expansion, to count.
struct ArgsSize {
  std::int64_t units = 0;
  std::string why;  // empty when the arguments read
};
ArgsSize measure_args(JSCValue* args);

// The arguments as their JSON text would read (see read_message_json), or
// none when they hold no long text among their own fields or any part of
// them does not read this way; the caller then goes the JSON way, which also
// words the error. A long text under one of `base64_args` that the engine
// decodes as the shell's own decoder would is read as its bytes (a JSON
// binary value) instead.
std::optional<Json> read_args_with_long_texts(JSCValue* args, const std::vector<std::string_view>& base64_args);

// The bytes of a base64 text as the engine decodes it (blanks skipped,
// padding optional), or none: for a text the engine refuses, and for one with
// a form feed, which it skips as a blank. The command then decodes the text
// itself, by its own rules and with its own words.
std::optional<Json> decode_base64_in_engine(JSCValue* text);

// A text's length in UTF-16 units; -1 for anything else.
std::int32_t js_length(JSCValue* value);

// A small script function of ours made once per script context and kept with
// it (JSC's C API lacks a few plain questions, such as a text's length).
JSCValue* context_function(JSCContext* context, const char* name, const char* source);

}  // namespace lumora::host::detail
