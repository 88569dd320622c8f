// Reading one page message: the invoke key check, its JSON text, and the
// call it asks for. No web view needed, so tests and the fuzzer call it directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/json.h"

namespace lumora::host::detail {

// Deeper messages are refused: several JSON operations recurse per level
// (writing a payload back to pages, copies), and no command needs more.
inline constexpr int kMaxPageMessageDepth = 512;

struct PageMessage {
  enum class Kind {
    dropped,  // no right invoke key: no answer, nothing runs
    refused,  // the right key, but no call can be read: one error answer
    call,     // the right key and a command name: run it
  };
  Kind kind = Kind::dropped;
  std::string command;  // call
  Json args;            // call: the argument value as sent (an object unless raw)
  std::string error;    // refused: the answer's text
  // What happened, for the log, when the message is not a call. Never holds
  // any of the message's content.
  std::string log;
};

// One message as the web view hands it over. The key and command fields are
// read off the message object itself, so they are known even when the whole
// message has no JSON form (a cyclic object) or its text cannot be read.
struct RawPageMessage {
  std::optional<std::string> key;      // the "key" field when it is a text
  std::optional<std::string> command;  // the "cmd" field when it is a text
  std::optional<std::string> json;     // the whole message; none when it has no JSON form
  std::string no_json;                 // then why
};

// Drops a message without the right key unread. Otherwise reads its JSON; a
// lone UTF-16 surrogate (which page texts can hold and which arrives escaped)
// reads as U+FFFD, as the page's own toWellFormed would make it.
PageMessage read_page_message(const RawPageMessage& raw, std::string_view invoke_key);

// The text with each escaped lone surrogate (\ud800-\udfff not in a pair)
// written as \ufffd; same length, so positions in it stay those of the input.
std::string replace_lone_surrogate_escapes(std::string_view text);

}  // namespace lumora::host::detail
