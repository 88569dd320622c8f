// One page message as the web view hands it over (its key and command fields,
// then its arguments' JSON text) -> the invoke key check -> the call and its
// argument reader, answered as the bridge answers. The first byte chooses the
// frame:
//   '1'  the rest is the argument value of a message with the right key
//   '2'  the same with a wrong key
//   '3'  a message with the right key whose arguments have no JSON form; the
//        rest is its command
//   else the rest is the whole message: its key and command are what it
//        holds, and its arguments that value's text
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "host/host.h"
#include "host/internal/page_message.h"
#include "host/testing.h"
#include "tests/fuzz/check.h"

using lumora::Json;
using lumora::fuzz::require;
using namespace lumora::host;
using detail::PageMessage;

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

// The answers the bridge gives: none for a dropped message, the error for a
// refused one, and for a call whatever the command answers (here: what its
// argument reader says), however often it tries.
int answers_for(PageMessage& message) {
  int answers = 0;
  if (message.kind == PageMessage::Kind::dropped) return answers;
  Invoke call = make_invoke(message.command, message.args, [&](Result<Json>) { ++answers; });
  if (message.kind == PageMessage::Kind::refused) {
    reply_to_page(call, fail(message.error));
  } else {
    auto text = read_command_arg<std::string>(call, "text");
    auto rate = read_command_arg<std::optional<double>>(call, "rate");
    auto total = read_command_arg<std::optional<std::uint64_t>>(call, "total");
    const auto it = call.args.is_object() ? call.args.find("text") : call.args.end();
    require(text.has_value() == (it != call.args.end() && it->is_string()), "a text argument reads as sent");
    reply_to_page(call, text ? Result<Json>(Json(*text)) : Result<Json>(fail(text.error())));
    if (!rate || !total) reply_to_page(call, fail("again"));
  }
  reply_to_page(call, fail("again"));
  return answers;
}

// The value as a strict reader sees it, when it reads at all within the
// host's depth limit (deeper texts are not read on, which keeps long seeds
// quick to replay at every length).
struct Strict {
  Json value;
};

struct Deeper {};

std::optional<Strict> strict_parse(const std::string& text) {
  auto depth = [](int d, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        d >= detail::kMaxPageMessageDepth) {
      throw Deeper{};
    }
    return true;
  };
  Strict s;
  try {
    s.value = Json::parse(text, depth, /*allow_exceptions=*/false);
  } catch (const Deeper&) {
    return std::nullopt;
  }
  if (s.value.is_discarded()) return std::nullopt;
  return std::optional<Strict>(std::move(s));
}

std::optional<std::string> text_member(const std::optional<Strict>& s, const char* name) {
  if (!s || !s->value.is_object()) return std::nullopt;
  auto it = s->value.find(name);
  if (it == s->value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char frame = static_cast<char>(data[0]);
  const std::string rest(lumora::fuzz::as_text(data + 1, size - 1));

  const std::string repaired = detail::replace_lone_surrogate_escapes(rest);
  require(repaired.size() == rest.size(), "the surrogate repair keeps positions");
  require(detail::replace_lone_surrogate_escapes(repaired) == repaired, "the repair leaves nothing to repair");
  const auto rest_strict = strict_parse(rest);
  // The reader ends the text at a NUL byte, so only what comes before counts.
  if (rest_strict) {
    const std::size_t end = rest.find('\0');
    require(repaired.compare(0, end, rest, 0, end) == 0, "well-formed JSON is never changed");
  }

  std::optional<std::string> key, command, args_json;
  std::string no_json;
  if (frame == '1' || frame == '2') {
    key = frame == '1' ? kKey : "guess";
    command = "fuzz_cmd";
    args_json = rest;
  } else if (frame == '3') {
    key = kKey;
    command = rest;
    no_json = "an object that contains itself";
  } else {
    key = text_member(rest_strict, "key");
    command = text_member(rest_strict, "cmd");
    if (rest_strict && rest_strict->value.is_object() && rest_strict->value.contains("args")) {
      args_json = rest_strict->value["args"].dump();
    }
  }

  PageMessage message = detail::read_message_head(key, command, kKey);
  if (message.kind == PageMessage::Kind::call && (args_json || frame == '3')) {
    detail::read_message_args(message, args_json, no_json);
  }
  const bool keyed = key == kKey;
  const int answers = answers_for(message);
  require(answers == (keyed ? 1 : 0), "one answer with the right key, none without");
  require(message.kind == PageMessage::Kind::call || !message.log.empty(), "what is not a call is logged");
  require(message.log.find(kKey) == std::string::npos, "the log never quotes the message");
  require(message.kind != PageMessage::Kind::refused || !message.error.empty(), "a refusal says why");
  require(keyed == (message.kind != PageMessage::Kind::dropped), "only a message without the key is dropped");
  if (keyed && command && frame != '3') {
    require(message.kind == PageMessage::Kind::call || args_json, "a keyed call is refused only for its arguments");
  }
  if (keyed && !command) require(message.kind == PageMessage::Kind::refused, "a keyed message without a command name is refused");

  if (message.kind == PageMessage::Kind::call && args_json) {
    const auto args_strict = frame == '1' ? rest_strict : strict_parse(*args_json);
    if (args_strict) {
      require(message.command == *command, "a well-formed keyed message is its call");
      require(message.args == args_strict->value, "the call gets the arguments as sent");
    }
  }
  return 0;
}
