// The sign-in record shared by all of the maker's shells of one user, and
// its stored text. A record in memory always satisfies the field rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::shared_signin {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;

  // The checked constructor (C++ has no `new` to name it): none when a value
  // breaks its rule. updated_at is now_millis().
  static std::optional<SharedRecord> create(std::string_view user_id,
                                            std::string_view refresh_token);

  // The compact stored text: {"v":1,"user_id":...,"refresh_token":...,"updated_at":N}.
  std::string to_json() const;

  bool operator==(const SharedRecord&) const = default;
};

// 1 to 64 bytes of A-Z, a-z, 0-9, "_" and "-".
bool is_valid_user_id(std::string_view user_id);
// 16 to 4096 bytes, none outside the token alphabet.
bool is_valid_refresh_token(std::string_view token);
// True when a byte lies outside A-Z, a-z, 0-9, "+", "-", ".", "/", "=", "_", "~".
bool has_non_token_char(std::string_view bytes);

// Stored text back to a record: an object (keys in any order, unknown keys
// skipped, a known key twice refused) or an array [v, user_id, refresh_token
// (, updated_at)]; then the field rules and v == 1. None for anything else.
std::optional<SharedRecord> read_shared_record(std::string_view text);

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_millis();

}  // namespace lumora::shared_signin
