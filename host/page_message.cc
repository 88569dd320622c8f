// Reading one page message: invoke key and command -> (permission check) ->
// the arguments' JSON text.
#include "host/internal/page_message.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace lumora::host::detail {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at text[at], or -1.
long escaped_unit(std::string_view text, std::size_t at) {
  // The length test comes first because callers may ask about a position past the end, as the
  // look-ahead for a pair's second half does.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

bool is_high(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Thrown out of the parser's callback to stop at the first container too deep, before its contents
// are read. It is no Json::exception, so it gets its own wording.
struct TooDeep {};

PageMessage dropped(std::string log) {
  PageMessage m;
  m.log = std::move(log);
  return m;
}

PageMessage refused(std::string error, std::string log) {
  PageMessage m;
  m.kind = PageMessage::Kind::refused;
  m.error = std::move(error);
  m.log = std::move(log);
  return m;
}

// The parser's own words without the part that quotes the input.
std::string parse_error_reason(const Json::parse_error& e) {
  std::string what = e.what();
  // The library words an error as "... - reason; last read: 'input'". Only what stands between the
  // two marks is kept; without the first mark the byte position stands alone.
  std::size_t from = what.find(" - ");
  std::size_t to = what.find("; last read");
  std::string reason = "not valid JSON at byte " + std::to_string(e.byte);
  if (from != std::string::npos) {
    from += 3;
    reason += " (" + what.substr(from, to == std::string::npos ? std::string::npos : to - from) + ")";
  }
  return reason;
}

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out(text);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    long unit = escaped_unit(text, i);
    if (unit < 0) {
      // Any other escape, "\\" included, is two characters; the parser judges it.
      i += 2;
      continue;
    }
    if (is_high(unit) && is_low(escaped_unit(text, i + 6))) {
      i += 12;
      continue;
    }
    if (is_high(unit) || is_low(unit)) out.replace(i + 2, 4, "fffd");
    i += 6;
  }
  return out;
}

Json read_message_json(std::string_view text, int depth, std::string& why) {
  // The parser reports the outermost container as level 0. With depth 1 the limit is 511, so
  // levels 0 to 510 pass: 511 containers, and the message object around them makes 512.
  const int limit = kMaxPageMessageDepth - depth;
  auto depth_check = [limit](int level, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        level >= limit) {
      throw TooDeep{};
    }
    return true;
  };
  why.clear();
  try {
    return Json::parse(replace_lone_surrogate_escapes(text), depth_check);
  } catch (const TooDeep&) {
    why = "nested more than " + std::to_string(kMaxPageMessageDepth) + " levels deep";
  } catch (const Json::parse_error& e) {
    // parse_error derives from Json::exception, so it has to be caught first. What is left for the
    // last handler is a number such as 1e999, which no double holds.
    why = parse_error_reason(e);
  } catch (const Json::exception&) {
    why = "a number in it is out of range";
  }
  // Only a placeholder: callers tell failure by a non-empty `why`, not by this value.
  return Json(Json::value_t::discarded);
}

std::string args_too_large() {
  return "more than " + std::to_string(kMaxPageArgsText >> 20) + " MiB as JSON text";
}

std::string args_too_many() { return "more than " + std::to_string(kMaxPageArgsValues) + " values"; }

PageMessage read_message_head(const std::optional<std::string>& key, std::optional<std::string> command,
                              std::string_view invoke_key) {
  // An empty invoke key admits nobody; without that test a message with an empty key would match
  // it. A missing key equals no text.
  if (invoke_key.empty() || key != invoke_key) {
    return dropped("dropped a page message without the invoke key");
  }
  if (!command) {
    return refused("the command name must be a text",
                   "answered a page message without a command name with an error");
  }
  PageMessage call;
  call.kind = PageMessage::Kind::call;
  call.command = std::move(*command);
  call.args = Json::object();
  return call;
}

PageMessage refuse_long_command_name() {
  return refused("the command name is " + args_too_large(),
                 "answered a page message with an overlong command name with an error");
}

void refuse_args(PageMessage& call, std::string_view why) {
  // The new message is built in full before it replaces `call`, so the command name can still be
  // read here. Afterwards the command and arguments are empty.
  call = refused("the arguments of command `" + call.command + "` cannot be read: " + std::string(why),
                 "answered a page message that cannot be read with an error: " + std::string(why));
}

void read_message_args(PageMessage& call, std::optional<std::string_view> json, std::string_view no_json) {
  if (!json) return refuse_args(call, no_json);
  std::string why;
  // Depth 1 stands for the message object around the arguments. `call` keeps its empty object
  // until the whole text has been read.
  Json args = read_message_json(*json, 1, why);
  if (!why.empty()) return refuse_args(call, why);
  call.args = std::move(args);
}

bool nested_deeper_than(const Json& value, int levels) {
  std::vector<std::pair<const Json*, int>> open;
  if (value.is_structured()) open.emplace_back(&value, 1);
  while (!open.empty()) {
    // Copied out, not referenced, since pop_back destroys the entry. For [[1]] the outer array has
    // depth 1 and the inner 2, so the answer is true for levels = 1 and false for 2. A plain value
    // never enters the list.
    auto [container, depth] = open.back();
    open.pop_back();
    if (depth > levels) return true;
    for (const Json& child : *container) {
      if (child.is_structured()) open.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

}  // namespace lumora::host::detail
