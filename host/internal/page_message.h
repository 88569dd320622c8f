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
  // The message already read off the value (long texts taken straight from
  // it); when set, it stands for `json`.
  std::optional<Json> value;
};

// Drops a message without the right key unread. Otherwise reads its JSON; a
// lone UTF-16 surrogate (which page texts can hold and which arrives escaped)
// reads as U+FFFD, as the page's own toWellFormed would make it.
PageMessage read_page_message(RawPageMessage raw, std::string_view invoke_key);

// One JSON text of a message (or of a part of it that sits `depth` levels
// down), read as a whole message is read: lone surrogates as U+FFFD, no
// deeper than kMaxPageMessageDepth. Empty `why` when it reads.
Json read_message_json(std::string_view text, int depth, std::string& why);

// The text with each escaped lone surrogate (\ud800-\udfff not in a pair)
// written as \ufffd; same length, so positions in it stay those of the input.
std::string replace_lone_surrogate_escapes(std::string_view text);

}  // namespace lumora::host::detail
