/*
 * Converts the shared sign-in record to its stored JSON text and back, and holds the rules for its
 * fields. Both create and read_shared_record apply the same user id and token checks before they
 * return a record. Reading goes in stages: parse while counting known keys, find the fields by
 * name or by position, convert their types, then check their values. Nothing is repaired on the
 * way; input that fails a stage gives no record.
 */
#include "shared-signin/src/net/record.h"

#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

namespace lumora::shared_signin {

namespace {

using nlohmann::json;

// Spelled out as ranges so that the answer does not depend on the locale, as isalnum would.
bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The range is checked before narrowing: 257 cast to eight bits would be 1 and pass as the
// supported version. A fraction such as 1.0 is no integer to the parser and is refused.
std::optional<std::uint8_t> read_version(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= 255) return static_cast<std::uint8_t>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= 255) return static_cast<std::uint8_t>(n);
  }
  return std::nullopt;
}

std::optional<std::int64_t> read_millis(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // A larger value would turn negative in the cast, so it is refused. Negative times are
    // accepted by the signed branch below.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> read_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

bool is_valid_user_id(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > 64) return false;
  for (const char ch : user_id) {
    const auto c = static_cast<unsigned char>(ch);
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// Stops at the first byte outside the set. Empty input gives false, so the minimum length has to
// be checked by the caller, as is_valid_refresh_token does.
bool has_non_token_char(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const bool allowed = is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' ||
                         c == '=' || c == '_' || c == '~';
    if (!allowed) return true;
  }
  return false;
}

bool is_valid_refresh_token(std::string_view token) {
  return token.size() >= 16 && token.size() <= 4096 && !has_non_token_char(token);
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id,
                                                 std::string_view refresh_token) {
  if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_millis()};
}

std::string SharedRecord::to_json() const {
  // ordered_json writes keys in the order they are added; plain json would sort them and put
  // refresh_token first.
  nlohmann::ordered_json object;
  object["v"] = v;
  object["user_id"] = user_id;
  object["refresh_token"] = refresh_token;
  object["updated_at"] = updated_at;
  try {
    return object.dump();
  } catch (const json::exception&) {
    return {};
  }
}

std::optional<SharedRecord> read_shared_record(std::string_view text) {
  // The JSON reader would skip a byte-order mark; stored text may not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;

  // A known key given twice is refused, which the parsed value can no longer show.
  bool duplicate = false;
  int seen_v = 0, seen_user = 0, seen_token = 0, seen_updated = 0;
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 means a key of the outermost object. In {"v":1,"x":{"v":2}} the inner v has depth 2
    // and is not counted, so that object has no duplicate.
    if (depth == 1 && event == json::parse_event_t::key && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      int* counter = key == "v"               ? &seen_v
                     : key == "user_id"       ? &seen_user
                     : key == "refresh_token" ? &seen_token
                     : key == "updated_at"    ? &seen_updated
                                              : nullptr;
      if (counter != nullptr && ++*counter > 1) duplicate = true;
    }
    // True keeps the parsed element; the callback only observes and never filters.
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value, which the next line tests.
  const json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;

  // These point into value, so value must outlive them; read_text later copies the strings out.
  const json* v = nullptr;
  const json* user = nullptr;
  const json* token = nullptr;
  const json* updated = nullptr;
  if (value.is_object()) {
    const auto field = [&](const char* key) -> const json* {
      const auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    v = field("v"), user = field("user_id"), token = field("refresh_token");
    updated = field("updated_at");
    if (v == nullptr || user == nullptr || token == nullptr) return std::nullopt;
  } else if (value.is_array()) {
    // The positional form: [1, "u_1", "0123456789abcdef"] has three elements, leaves updated null
    // and so gets the time 0.
    if (value.size() < 3 || value.size() > 4) return std::nullopt;
    v = &value[0], user = &value[1], token = &value[2];
    if (value.size() == 4) updated = &value[3];
  } else {
    return std::nullopt;
  }

  const auto version = read_version(*v);
  auto user_id = read_text(*user);
  auto refresh_token = read_text(*token);
  // Only an absent updated_at becomes 0. One that is present but null, a fraction or a string
  // refuses the whole record.
  const auto updated_at = updated == nullptr ? std::optional<std::int64_t>(0) : read_millis(*updated);
  if (!version || !user_id || !refresh_token || !updated_at) return std::nullopt;
  if (*version != 1 || !is_valid_user_id(*user_id) || !is_valid_refresh_token(*refresh_token)) {
    return std::nullopt;
  }
  return SharedRecord{*version, std::move(*user_id), std::move(*refresh_token), *updated_at};
}

std::int64_t now_millis() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return duration_cast<milliseconds>(since_epoch).count();
}

}  // namespace lumora::shared_signin
