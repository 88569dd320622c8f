// Reading one page message: the invoke key and command first, the arguments'
// JSON text only for a call the permission check lets through. No web view
// needed, so tests and the fuzzer call it directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/json.h"

namespace lumora::host::detail {

// Deeper messages are refused: several JSON operations recurse per level
// (writing a payload back to pages, copies), and no command needs more.
// The message object is the first level, so arguments hold one less.
inline constexpr int kMaxPageMessageDepth = 512;

// A call's arguments may take this many UTF-16 units as JSON text
// (JSON.stringify's length): far above the largest real message, a 2 MiB
// download chunk as base64. Counted before the text is made, on both sides.
inline constexpr std::int64_t kMaxPageArgsText = std::int64_t{64} << 20;

// And at most this many values (each text, number, boolean, null, array and
// object, an array's holes too): the web view carries each value as a node
// of its own, about 200 bytes of the UI process's memory each, so many small
// values cost far more than their text. No command reads more than a few.
inline constexpr std::int64_t kMaxPageArgsValues = std::int64_t{1} << 16;

// Why arguments over those limits are refused, as both sides word it.
std::string args_too_large();
std::string args_too_many();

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

// The first reading of a message: its "key" and "cmd" fields when they are
// texts. Drops a message without the right key; refuses one without a
// command name; else a call with no arguments read yet (an empty object).
PageMessage read_message_head(const std::optional<std::string>& key, std::optional<std::string> command,
                              std::string_view invoke_key);

// A keyed message whose command name is longer than the arguments may be.
PageMessage refuse_long_command_name();

// The arguments of a call from their JSON text; a lone UTF-16 surrogate
// (which page texts can hold and which arrives escaped) reads as U+FFFD, as
// the page's own toWellFormed would make it. Text that does not read turns
// the call into one error answer, as does `no_json` (why the arguments have
// no JSON text) when there is no text.
void read_message_args(PageMessage& call, std::optional<std::string_view> json, std::string_view no_json = {});

// Turns the call into one error answer: its arguments cannot be read, and why.
void refuse_args(PageMessage& call, std::string_view why);

// One JSON text of a message (or of a part of it that sits `depth` levels
// down), read as a whole message is read: lone surrogates as U+FFFD, no
// deeper than kMaxPageMessageDepth. Empty `why` when it reads.
Json read_message_json(std::string_view text, int depth, std::string& why);

// The text with each escaped lone surrogate (\ud800-\udfff not in a pair)
// written as \ufffd; same length, so positions in it stay those of the input.
std::string replace_lone_surrogate_escapes(std::string_view text);

// True when a value holds containers nested more than `levels` deep; looks
// without recursing, so any depth is safe to ask about.
bool nested_deeper_than(const Json& value, int levels);

}  // namespace lumora::host::detail
