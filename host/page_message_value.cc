/*
 * Turns the engine's values into Json for a page command, with two entry points. measure_args runs
 * a counting script that gives a size or a reason for refusal. read_args_with_long_texts lists the
 * fields with their lengths, then copies or decodes the long ones and sends the others through
 * JSON text; a field that fails makes the whole result none. The helper scripts are cached on the
 * script context, which also holds the pending exception, so code that may raise one clears it
 * before returning.
 */
#include "host/internal/page_message_value.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/internal/page_message.h"

namespace lumora::host::detail {
namespace {

// A part of the message `depth` levels down, the JSON way.
std::optional<Json> read_json_part(JSCValue* value, int depth) {
  char* text = jsc_value_to_json(value, 0);
  if (text == nullptr) {
    // A value that throws while it is written, from a toJSON for example, leaves its exception on
    // the context; cleared here, it cannot be taken for the failure of a later call.
    jsc_context_clear_exception(jsc_value_get_context(value));
    return std::nullopt;
  }
  std::string why;
  Json parsed = read_message_json(text, depth, why);
  g_free(text);
  if (!why.empty()) return std::nullopt;
  return parsed;
}

// UTF-16 units of well-formed UTF-8 (JSC's own output): every byte that is
// not a continuation byte starts one unit, a 4-byte sequence two.
std::size_t utf16_units(const unsigned char* p, std::size_t n) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // For example C3 A9 counts one unit, from its first byte. F0 9F 98 80 counts one here and one
    // more below, the two halves of a surrogate pair.
    units += (p[i] & 0xC0) != 0x80;
    units += p[i] >= 0xF0;
  }
  return units;
}

// Copies the bytes into a string and says whether they were all ASCII (one
// UTF-16 unit each), in one pass: a download chunk is megabytes of base64.
bool copy_checking_ascii(const unsigned char* p, std::size_t n, std::string& out) {
  std::uint64_t high = 0;
  // Fills the buffer without zeroing it first. Whole words go through memcpy, which needs no
  // alignment, and the rest byte by byte: 13 bytes are one word and five single bytes.
  out.resize_and_overwrite(n, [&](char* buf, std::size_t) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      std::memcpy(buf + i, &word, 8);
      high |= word;
    }
    for (; i < n; ++i) {
      buf[i] = static_cast<char>(p[i]);
      high |= p[i];
    }
    return n;
  });
  // A byte outside ASCII has its top bit set, and or-ing keeps that bit, so one test at the end
  // covers the whole text.
  return (high & 0x8080808080808080ull) == 0;
}

// A long text as it is, or none: JSC's UTF-8 stops at a lone surrogate, so
// a text whose UTF-8 is short of its length goes the JSON way.
std::optional<Json> read_long_text(JSCValue* value, std::int32_t length) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const unsigned char*>(g_bytes_get_data(bytes, &size));
  std::optional<Json> text;
  std::string copy;
  const bool ascii = copy_checking_ascii(data, size, copy);
  if ((ascii ? size : utf16_units(data, size)) == static_cast<std::size_t>(length)) {
    text = std::move(copy);
  }
  // `data` points into these bytes, so they are released only after the copy and the count.
  g_bytes_unref(bytes);
  return text;
}

// Bytes in a JSON binary value, which commands read with their arguments.
Json binary_of(const std::uint8_t* data, std::size_t size) {
  return Json::binary(Json::binary_t::container_type(data, data + size));
}

// `value` is a reference taken by read_args_with_long_texts, which releases it once reading is
// over; read_args only borrows it.
struct Property {
  std::string name;
  JSCValue* value;
  std::int32_t length;  // UTF-16 units of a text, else -1
};

// The argument object's own fields, as JSON.stringify would write them
// (undefined ones left out), or none.
std::optional<Json> read_args(const std::vector<Property>& properties,
                              const std::vector<std::string_view>& base64_args) {
  Json object = Json::object();
  for (const Property& p : properties) {
    if (jsc_value_is_undefined(p.value)) continue;
    std::optional<Json> value;
    if (p.length >= kLongText) {
      // Each way that declines leaves `value` empty for the next: the engine's decoder, then the
      // plain copy, then JSON text. A long text with a lone surrogate therefore ends up in the
      // last one.
      if (std::ranges::find(base64_args, p.name) != base64_args.end()) value = decode_base64_in_engine(p.value);
      if (!value) value = read_long_text(p.value, p.length);
    }
    // Depth 2 counts the message object and the argument object above this field.
    if (!value) value = read_json_part(p.value, 2);
    if (!value) return std::nullopt;
    object[p.name] = std::move(*value);
  }
  return object;
}

}  // namespace

std::int32_t js_length(JSCValue* value) {
  if (!jsc_value_is_string(value)) return -1;
  JSCValue* length_of = context_function(jsc_value_get_context(value), "lumora-length-of",
                                         "(function (s) { return s.length; })");
  // The script's length counts lone surrogates too, which makes it the measure that read_long_text
  // compares its copy with.
  JSCValue* length = jsc_value_function_call(length_of, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  const std::int32_t n = jsc_value_to_int32(length);
  g_object_unref(length);
  return n;
}

JSCValue* context_function(JSCContext* context, const char* name, const char* source) {
  // The name alone is the key: once it is stored, `source` is not looked at again, so two scripts
  // must not share a name. The context's data holds the reference, and callers must not release
  // what they get.
  auto* function = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), name));
  if (function == nullptr) {
    function = jsc_context_evaluate(context, source, -1);
    g_object_set_data_full(G_OBJECT(context), name, function, g_object_unref);
  }
  return function;
}

std::optional<Json> decode_base64_in_engine(JSCValue* text) {
  if (!jsc_value_is_string(text)) return std::nullopt;
  JSCContext* context = jsc_value_get_context(text);
  JSCValue* decode = context_function(context, "lumora-decode-base64", R"((function (s) {
  if (typeof Uint8Array.fromBase64 !== "function") return null;
  if (s.indexOf("\f") >= 0) return null;
  try { return Uint8Array.fromBase64(s); } catch (e) { return null; }
}))");
  JSCValue* bytes = jsc_value_function_call(decode, JSC_TYPE_VALUE, text, G_TYPE_NONE);
  std::optional<Json> value;
  // The script answers null for a text it declines or an engine without fromBase64, and null fails
  // this test, so `value` stays none.
  if (jsc_value_is_typed_array(bytes) && jsc_value_typed_array_get_type(bytes) == JSC_TYPED_ARRAY_UINT8) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(bytes, &size));
    // The bytes belong to the engine's array and are copied before the reference to it is dropped.
    value = binary_of(data, size);
  }
  g_object_unref(bytes);
  if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
  return value;
}

std::optional<Json> read_args_with_long_texts(JSCValue* args, const std::vector<std::string_view>& base64_args) {
  // These are objects to the engine too, but their JSON form is not that of a plain object's
  // fields, or they hold no texts worth reading singly.
  if (!jsc_value_is_object(args) || jsc_value_is_array(args) || jsc_value_is_typed_array(args) ||
      jsc_value_is_array_buffer(args)) {
    return std::nullopt;
  }
  std::vector<Property> properties;
  bool long_text = false;
  gchar** names = jsc_value_object_enumerate_properties(args);
  for (gchar** name = names; name && *name; ++name) {
    JSCValue* value = jsc_value_object_get_property(args, *name);
    const std::int32_t length = js_length(value);
    long_text = long_text || length >= kLongText;
    properties.push_back({*name, value, length});
  }
  g_strfreev(names);
  std::optional<Json> object;
  // Without a long text the result stays none and the caller's JSON way does the work. The
  // references are released below on either path.
  if (long_text) object = read_args(properties, base64_args);
  for (const Property& p : properties) g_object_unref(p.value);
  return object;
}


ArgsSize measure_args(JSCValue* args) {
  // Built once, as the limits spliced in are constants. {"a":[1,2]} counts 2 for the braces, 5 for
  // the array and 4 for the name with its colon: 11 units, 4 values. `seen` holds null while an
  // object is open, which reveals a cycle, and its totals afterwards. An array's length is tested
  // before its items, so a huge sparse one is refused without a walk. A text of 20,000 units adds
  // 20,002 to size and 100,000 to room; only a sum above the limit starts the exact second count.
  static const std::string source = std::string() + R"((function () {
  "use strict";
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var quote = JSON.stringify, exec = uncurry(RegExp.prototype.exec);
  var wellFormed = uncurry(String.prototype.isWellFormed), plain = /["\\\u0000-\u001f]/;
  // UTF-16 units of a text's JSON form. A long text counts its length at
  // first, with room for five more units a unit (\u0001 is six); only when
  // that room could reach the limit is the count made again, exactly, and a
  // long text with nothing to escape is then looked at without a copy.
  function textSize(state, s) {
    if (s.length < )" + std::to_string(kLongText) + R"() return quote(s).length;
    if (!state.exact) {
      state.room += 5 * s.length;
      return s.length + 2;
    }
    return exec(plain, s) === null && wellFormed(s) ? s.length + 2 : quote(s).length;
  }
  var maxUnits = )" + std::to_string(kMaxPageArgsText) + R"(, maxDepth = )" +
                                    std::to_string(kMaxPageMessageDepth - 1) + R"(;
  var maxValues = )" + std::to_string(kMaxPageArgsValues) + R"(;
  var tooLarge = ")" + args_too_large() + R"(", tooMany = ")" + args_too_many() + R"(";
  var tooDeep = "nested more than )" + std::to_string(kMaxPageMessageDepth) + R"( levels deep";
  // As JSON.stringify writes the value; false for what it leaves out.
  function count(state, value, key, depth) {
    if (value !== null && (typeof value === "object" || typeof value === "bigint") &&
        typeof value.toJSON === "function") {
      value = value.toJSON(key);
    }
    state.values++;
    switch (typeof value) {
      case "string": state.size += textSize(state, value); break;
      case "number": state.size += isFinite(value) ? ("" + value).length : 4; break;
      case "boolean": state.size += value ? 4 : 5; break;
      case "bigint": throw "a BigInt";
      case "object": {
        if (value === null) { state.size += 4; break; }
        var known = state.seen.get(value);
        if (known !== undefined) {
          if (known === null) throw "an object that contains itself";
          state.size += known.size;
          state.room += known.room;
          state.values += known.values - 1;
          break;
        }
        if (depth > maxDepth) throw tooDeep;
        state.seen.set(value, null);
        var start = state.size, startRoom = state.room, startValues = state.values - 1;
        if (Array.isArray(value)) {
          var n = value.length;
          if (state.values + n > maxValues) throw tooMany;
          if (state.size + 2 * n + 1 > maxUnits) throw tooLarge;
          state.size += n > 0 ? n + 1 : 2;
          for (var i = 0; i < n; i++) {
            if (!count(state, value[i], "" + i, depth + 1)) {
              state.size += 4;
              state.values++;
            }
          }
        } else {
          var names = Object.keys(value), written = 0;
          state.size += 2;
          for (var j = 0; j < names.length; j++) {
            if (count(state, value[names[j]], names[j], depth + 1)) {
              state.size += textSize(state, names[j]) + 1 + (written++ > 0 ? 1 : 0);
            }
          }
        }
        state.seen.set(value, { size: state.size - start, room: state.room - startRoom,
                                values: state.values - startValues });
        break;
      }
      default:
        state.values--;
        return false;
    }
    if (state.size > maxUnits) throw tooLarge;
    if (state.values > maxValues) throw tooMany;
    return true;
  }
  function measure(args, exact) {
    var state = { size: 0, room: 0, values: 0, exact: exact, seen: new Map() };
    try {
      count(state, args, "", 1);
    } catch (e) {
      if (typeof e === "string") return e;
      throw e;
    }
    return state.size + state.room > maxUnits ? measure(args, true) : state.size;
  }
  return function (args) { return measure(args, false); };
})())";
  JSCContext* context = jsc_value_get_context(args);
  JSCValue* measure = context_function(context, "lumora-measure-args", source.c_str());
  JSCValue* result = jsc_value_function_call(measure, JSC_TYPE_VALUE, args, G_TYPE_NONE);
  ArgsSize size;
  // A number is the size and a text is a refusal the script threw on purpose. Anything else means
  // the script itself threw, for instance because a toJSON or getter of the page did.
  if (jsc_value_is_number(result)) {
    size.units = static_cast<std::int64_t>(jsc_value_to_double(result));
  } else if (auto text = jsc_value_is_string(result) ? jsc_value_to_string(result) : nullptr) {
    size.why = text;
    g_free(text);
  } else {
    JSCException* exception = jsc_context_get_exception(context);
    const char* why = exception ? jsc_exception_get_message(exception) : nullptr;
    // The message belongs to the exception, so it is copied before the exception is cleared below.
    // The fixed words serve when there is no message, since an empty `why` would read as success.
    size.why = why ? why : "they cannot be measured";
  }
  if (result) g_object_unref(result);
  if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
  return size;
}

}  // namespace lumora::host::detail
