// The page-command argument reader over any argument value a page may send:
// the input is parsed as JSON (or, when it does not parse, sent as a text,
// which is not an argument object) and every kind of argument is read from it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/testing.h"
#include "tests/fuzz/check.h"

using lumora::Json;
using lumora::fuzz::require;
using namespace lumora::host;

namespace {

// Says independently of the reader which JSON numbers should count as unsigned 64-bit values. A
// fraction-free float such as 3.0 does, 2.5 does not.
bool whole_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return true;
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 0;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  // The bound is 2 to the power of 64, the first double too large for the type. It also shuts out
  // infinity, while NaN already fails the comparison with zero.
  return d >= 0 && std::floor(d) == d && d < 18446744073709551616.0;
}

// Checks the fixed head of the message alone, since the reason after the colon differs with the
// argument type.
template <class T>
void require_error(const Result<T>& read, const std::string& key) {
  require(!read.has_value(), "a refused value is an error");
  const std::string head = "invalid args `" + key + "` for command `fuzz_cmd`: ";
  require(read.error().starts_with(head), "the host's argument error names the key and the command");
}

void read_every_kind(const Invoke& call, const std::string& key) {
  // Stays null for an absent key, a JSON null and arguments that are no object. The object flag
  // below tells the last case, which is an error, from the other two.
  const Json* value = nullptr;
  if (call.args.is_object()) {
    const auto it = call.args.find(key);
    if (it != call.args.end() && !it->is_null()) value = &*it;
  }
  const bool object = call.args.is_object();

  const auto text = read_command_arg<std::string>(call, key);
  if (object && value && value->is_string()) {
    require(text && *text == value->get<std::string>(), "a text reads as itself");
  } else {
    // A required text also refuses an absent or null value, where the optional kinds below accept
    // it as none.
    require_error(text, key);
  }

  const auto maybe_text = read_command_arg<std::optional<std::string>>(call, key);
  if (object && !value) {
    require(maybe_text && !*maybe_text, "absent or null is none");
  } else if (object && value->is_string()) {
    // Dereferencing is valid here: with an object, the branch before has already taken the null
    // pointer.
    require(maybe_text && *maybe_text == value->get<std::string>(), "an optional text reads as itself");
  } else {
    require_error(maybe_text, key);
  }

  const auto number = read_command_arg<std::optional<double>>(call, key);
  if (object && !value) {
    require(number && !*number, "absent or null is no number");
  } else if (object && value->is_number()) {
    const double d = value->get<double>();
    // NaN never equals itself, so it needs its own comparison.
    require(number && number->has_value() && (**number == d || (std::isnan(d) && std::isnan(**number))),
            "a number reads as itself");
  } else {
    require_error(number, key);
  }

  const auto count = read_command_arg<std::optional<std::uint64_t>>(call, key);
  if (object && !value) {
    require(count && !*count, "absent or null is no count");
  } else if (object && whole_unsigned(*value)) {
    require(count && count->has_value(), "a whole non-negative number is a count");
    // Counts given as floats are checked for presence only; the exact value is compared for
    // numbers stored as unsigned.
    if (value->is_number_unsigned()) require(**count == value->get<std::uint64_t>(), "a count reads as itself");
  } else {
    require_error(count, key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = lumora::fuzz::as_text(data, size);
  Json args = Json::parse(input.begin(), input.end(), nullptr, /*allow_exceptions=*/false);
  // Input that is not JSON turns into a JSON string, so the readers also meet arguments that are
  // no object.
  if (args.is_discarded()) args = Json(std::string(input));

  int answers = 0;
  // The callback counts through a reference, so the counter is declared before the call that holds
  // it.
  Invoke call = make_invoke("fuzz_cmd", args, [&](Result<Json>) { ++answers; });
  std::vector<std::string> keys{"text", "", "missing"};
  if (call.args.is_object()) {
    for (const auto& [key, value] : call.args.items()) {
      // Limits the work for objects with many members: three fixed keys plus at most 14 from the
      // input.
      if (keys.size() > 16) break;
      keys.push_back(key);
    }
  }
  for (const auto& key : keys) read_every_kind(call, key);

  // The call is answered exactly once, however often a reply is given.
  reply_to_page(call, Json(nullptr));
  // The second reply has to be dropped without reaching the callback, which leaves the counter at
  // 1.
  reply_to_page(call, fail("again"));
  require(answers == 1, "one answer");
  return 0;
}
