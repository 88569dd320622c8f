// The stored-record reader over any text the credential store may hold.
#include <cstddef>
#include <cstdint>

#include "shared-signin/src/net/record.h"
#include "tests/fuzz/check.h"

using namespace lumora::shared_signin;
using lumora::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto record = read_shared_record(lumora::fuzz::as_text(data, size));
  if (!record) return 0;
  require(record->v == 1, "a record read is of version 1");
  require(is_valid_user_id(record->user_id), "a record read has a valid user id");
  require(is_valid_refresh_token(record->refresh_token), "a record read has a valid token");
  // What the shell stores again must read back as the same record.
  const auto again = read_shared_record(record->to_json());
  require(again.has_value() && *again == *record, "a record reads back from its stored text");
  return 0;
}
