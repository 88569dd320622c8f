#include "src/speech/speech_commands.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "host/process.h"
#include "src/download/ordered_queue.h"
#include "src/speech/speech_rules.h"

namespace lumora::speech {
namespace {

// Longer than any wait of a working speech program (the first cancel may
// start the speech daemon); a program still running then is ended.
constexpr std::chrono::milliseconds speech_wait_bound{3000};

}  // namespace

std::string speech_rate_percent(float rate) {
  // fmax also turns a NaN into the lower bound; the result lies in -90 .. 100.
  float r = std::fmin(2.0f, std::fmax(0.1f, rate));
  return std::to_string(static_cast<int>(std::round((r - 1.0f) * 100.0f)));
}

std::string speech_language_prefix(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at text[i] (the page's JSON text is valid UTF-8).
char32_t decode_at(std::string_view text, std::size_t& i) {
  auto lead = static_cast<unsigned char>(text[i++]);
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
  for (; extra > 0 && i < text.size() && is_continuation(text[i]); --extra) {
    c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return c;
}

}  // namespace

std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_white_space(decode_at(text, i))) return false;
  }
  return true;
}

std::optional<std::string> find_speech_program() {
  // Output is dropped and standard input inherited: the exit status is the answer.
  auto ran = host::run_and_wait(host::new_command("which").arg("spd-say").quiet(), speech_wait_bound);
  if (ran && *ran == 0) return std::string("spd-say");
  return std::nullopt;
}

namespace {

// Written and read only on the speech queue's thread.
bool speech_probe_done = false;
bool speech_available = false;

void cancel_speech() {
  (void)host::run_and_wait(host::new_command("spd-say").arg("-C"), speech_wait_bound);
}

// The speech commands wait for "which" and the cancel, so they run one after
// another on a thread of their own, in the order the pages called them; the
// event loop only queues them.
download::OrderedQueue& speech_queue() {
  // Never destroyed: a queued command may still be running while the process exits.
  static auto* queue = new download::OrderedQueue();
  return *queue;
}

void in_speech_order(host::Invoke call, commands::Responder respond, commands::AnswerNow body) {
  speech_queue().push(
      [call = std::move(call), respond = std::move(respond), body]() mutable { respond(body(call)); });
}

// The start of the speaking child would fail for this argument: answered
// before the cancel, so a refused call stops nothing.
std::optional<std::string> unusable_argument(const host::Command& command) {
  // The kernel's limit on one argument (MAX_ARG_STRLEN), its closing NUL included.
  if (auto clean = host::refuse_nul_arguments(command); !clean) return clean.error();
  const std::size_t longest = 32 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const std::string& arg : command.args) {
    if (arg.size() >= longest) return std::strerror(E2BIG);
  }
  return std::nullopt;
}

commands::Answer available_now(const host::Invoke&) {
  if (!speech_probe_done) {
    speech_available = find_speech_program().has_value();
    speech_probe_done = true;
  }
  return Json(speech_available);
}

commands::Answer stop_now(const host::Invoke&) {
  if (find_speech_program()) cancel_speech();
  return Json(nullptr);
}

commands::Answer speak_now(const host::Invoke& call) {
  auto text = host::read_command_arg<std::string>(call, "text");
  if (!text) return host::fail(text.error());
  auto lang = host::read_command_arg<std::optional<std::string>>(call, "lang");
  if (!lang) return host::fail(lang.error());
  auto rate = host::read_command_arg<std::optional<double>>(call, "rate");
  if (!rate) return host::fail(rate.error());

  auto program = find_speech_program();
  if (!program) return host::fail("no tts backend");

  std::string spoken(first_scalars(*text, max_spoken_scalars));
  if (is_blank(spoken)) return Json(nullptr);

  auto command = host::new_command(*program);
  command.arg("-r").arg(speech_rate_percent(static_cast<float>(rate->value_or(1.0))));
  if (*lang) command.arg("-l").arg(speech_language_prefix(**lang));
  // "--" ends the options, so a text that begins with "-" is spoken as it is.
  command.arg("--").arg(std::move(spoken));
  if (auto refused = unusable_argument(command)) return host::fail(std::move(*refused));

  cancel_speech();
  auto started = host::spawn_process(command.quiet());
  if (!started) return host::fail(started.error());
  return Json(nullptr);
}

}  // namespace

void tts_available(host::Invoke call, commands::Responder respond) {
  in_speech_order(std::move(call), std::move(respond), available_now);
}

void tts_stop(host::Invoke call, commands::Responder respond) {
  in_speech_order(std::move(call), std::move(respond), stop_now);
}

void tts_speak(host::Invoke call, commands::Responder respond) {
  in_speech_order(std::move(call), std::move(respond), speak_now);
}

}  // namespace lumora::speech
