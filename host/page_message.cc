#include "host/internal/page_message.h"

#include <glib.h>

#include <cstdint>
#include <string>

namespace lumora::host::detail {
namespace {

// Below this the JSON path is as fast, and it is the reference.
constexpr std::int32_t kLongText = 16 * 1024;

Json parse_value_json(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  Json parsed = text ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
  g_free(text);
  return parsed;
}

// A string's length in UTF-16 units; -1 for anything else. JSC's C API has
// no call for it, so one small function per context gives it.
std::int32_t js_length(JSCValue* value) {
  if (!jsc_value_is_string(value)) return -1;
  JSCContext* context = jsc_value_get_context(value);
  auto* length_of = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), "lumora-length-of"));
  if (length_of == nullptr) {
    length_of = jsc_context_evaluate(context, "(function (s) { return s.length; })", -1);
    g_object_set_data_full(G_OBJECT(context), "lumora-length-of", length_of, g_object_unref);
  }
  JSCValue* length = jsc_value_function_call(length_of, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  const std::int32_t n = jsc_value_to_int32(length);
  g_object_unref(length);
  return n;
}

// UTF-16 units of well-formed UTF-8 (JSC's own output): every byte that is
// not a continuation byte starts one unit, a 4-byte sequence two.
std::size_t utf16_units(const unsigned char* p, std::size_t n) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < n; ++i) {
    units += (p[i] & 0xC0) != 0x80;
    units += p[i] >= 0xF0;
  }
  return units;
}

// A long text as JSON, or a discarded value when it must go the JSON way:
// JSC's UTF-8 stops at a lone surrogate, which the JSON path refuses.
Json read_long_text(JSCValue* value, std::int32_t length) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const unsigned char*>(g_bytes_get_data(bytes, &size));
  Json text(Json::value_t::discarded);
  if (utf16_units(data, size) == static_cast<std::size_t>(length)) {
    text = std::string(reinterpret_cast<const char*>(data), size);
  }
  g_bytes_unref(bytes);
  return text;
}

struct Property {
  char* name;
  JSCValue* value;
};

}  // namespace

Json read_page_message(JSCValue* message) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) return parse_value_json(message);
  JSCValue* args = jsc_value_object_get_property(message, "args");
  bool long_text = false;
  gchar** names = nullptr;
  std::vector<Property> properties;
  if (jsc_value_is_object(args) && !jsc_value_is_array(args) && !jsc_value_is_typed_array(args) &&
      !jsc_value_is_array_buffer(args)) {
    names = jsc_value_object_enumerate_properties(args);
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* value = jsc_value_object_get_property(args, *name);
      if (!long_text && jsc_value_is_string(value) && js_length(value) >= kLongText) long_text = true;
      properties.push_back({*name, value});
    }
  }

  Json body;
  if (!long_text) {
    body = parse_value_json(message);
  } else {
    // As JSON.stringify: the message's own fields, undefined ones left out.
    body = Json::object();
    for (const char* field : {"cmd", "args", "key"}) {
      if (std::string_view(field) == "args") {
        Json object = Json::object();
        for (const Property& p : properties) {
          if (jsc_value_is_undefined(p.value)) continue;
          const std::int32_t length = js_length(p.value);
          Json value = length >= kLongText ? read_long_text(p.value, length) : Json(Json::value_t::discarded);
          if (value.is_discarded()) value = parse_value_json(p.value);
          if (value.is_discarded()) {
            body = Json(Json::value_t::discarded);
            break;
          }
          object[p.name] = std::move(value);
        }
        if (body.is_discarded()) break;
        body["args"] = std::move(object);
        continue;
      }
      JSCValue* value = jsc_value_object_get_property(message, field);
      if (!jsc_value_is_undefined(value)) {
        Json parsed = parse_value_json(value);
        if (parsed.is_discarded()) body = std::move(parsed);
        else body[field] = std::move(parsed);
      }
      g_object_unref(value);
      if (body.is_discarded()) break;
    }
  }
  for (const Property& p : properties) g_object_unref(p.value);
  g_strfreev(names);
  g_object_unref(args);
  return body;
}

}  // namespace lumora::host::detail
