// The page-command bridge: the IPC object with the invoke key, the permission
// check, argument reading and the one answer of every call.
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "host/internal/app_state.h"
#include "host/internal/page_message.h"
#include "host/internal/page_message_value.h"

namespace lumora::host {
namespace detail {

// Defined in the top frame only, first of all scripts. The key lives in this
// closure, never on a global, so other frames and page code cannot send.
//
// A call sends one snapshot of its arguments, taken here in one walk, and
// posts nothing else: the web view's own serializer then reads only plain
// data of ours. Reading the page's value twice (once to check it, once to
// send it) let a Proxy, a getter or a replaced built-in show the check one
// value and the serializer another, which left the call unanswered. Every
// built-in the walk uses is taken before any page script runs. A value met
// again is not walked again (its copy and size are reused), so a tree of
// shared references costs its size, not its expansion, and the size as JSON
// text is counted as the walk goes, so an oversized snapshot is never built
// whole.
std::string ipc_script(const std::string& invoke_key) {
  return R"((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.shellHost;
  if (!channel || window.__shellHostIpc) return;
  var post = channel.postMessage.bind(channel);
  var key = ")" + invoke_key + R"(";
  var maxDepth = )" + std::to_string(kMaxPageMessageDepth - 1) + R"(;
  var maxUnits = )" + std::to_string(kMaxPageArgsText) + R"(;
  var maxValues = )" + std::to_string(kMaxPageArgsValues) + R"(;
  var tooLarge = ")" + args_too_large() + R"(", tooMany = ")" + args_too_many() + R"(";
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var keysOf = Object.keys, isArray = Array.isArray, protoOf = Object.getPrototypeOf;
  var objectProto = Object.prototype, ArrayOf = Array, MapOf = Map, toText = String;
  var arrayFrom = uncurry(Array.from), toTag = uncurry(Object.prototype.toString);
  var slice = uncurry(String.prototype.slice), quote = JSON.stringify;
  var exec = uncurry(RegExp.prototype.exec), timeOf = uncurry(Date.prototype.getTime);
  var isoText = uncurry(Date.prototype.toISOString), dateProto = Date.prototype;
  var inherits = uncurry(Object.prototype.isPrototypeOf);
  var mapGet = uncurry(Map.prototype.get), mapSet = uncurry(Map.prototype.set);
  var then = uncurry(Promise.prototype.then), reject = Promise.reject.bind(Promise);
  var vowel = /^[AEIOU]/, parse = JSON.parse;
  // A large answer comes as its JSON text, in [NaN, text]: no other answer
  // holds NaN (JSON has none), so any other value, a text or a look-alike
  // array, is the answer itself.
  function answer(v) {
    return isArray(v) && v.length === 2 && v[0] !== v[0] && typeof v[1] === "string" ? parse(v[1]) : v;
  }
  // UTF-16 units of a text's JSON form: the engine quotes a text far faster
  // than any scan in script.
  function textSize(s) { return quote(s).length; }
  // The path of a field below a frame of the walk, as "a.b.0".
  function pathOf(frame, name) {
    var path = name === null ? "" : "" + name;
    for (; frame !== null && frame.name !== null; frame = frame.up) {
      path = path === "" ? "" + frame.name : frame.name + "." + path;
    }
    return path;
  }
  function refuse(walk, what, frame, name) {
    var path = pathOf(frame, name);
    walk.why = what + (path ? " at " + path : "");
    throw walk;
  }
  // The snapshot of one value: the data it shows, as JSON would write it;
  // undefined stays undefined (left out of an object, null in an array).
  function copy(walk, value, frame, name, depth) {
    walk.values++;
    switch (typeof value) {
      case "string": walk.size += textSize(value); break;
      case "number":
        if (value - value === 0) {
          walk.size += ("" + value).length;
          if (value === 0) value = 0;
        } else {
          walk.size += 4;
          value = null;
        }
        break;
      case "boolean": walk.size += value ? 4 : 5; break;
      case "undefined":
        walk.values--;
        return value;
      case "function": refuse(walk, "a function", frame, name); break;
      case "symbol": refuse(walk, "a Symbol", frame, name); break;
      case "bigint": refuse(walk, "a BigInt", frame, name); break;
      default:
        if (value === null) walk.size += 4;
        else value = copyObject(walk, value, frame, name, depth);
    }
    if (walk.size > maxUnits) refuse(walk, tooLarge, null, null);
    if (walk.values > maxValues) refuse(walk, tooMany, null, null);
    return value;
  }
  function copyObject(walk, value, frame, name, depth) {
    walk.at = frame;
    walk.name = name;
    var seen = walk.seen || (walk.seen = new MapOf());
    var known = mapGet(seen, value);
    if (known !== undefined) {
      if (known.open) refuse(walk, "an object that contains itself", frame, name);
      walk.size += known.size;
      walk.values += known.values - 1;
      return known.copy;
    }
    if (depth >= maxDepth) refuse(walk, "values nested more than " + maxDepth + " levels deep", null, null);
    var entry = { __proto__: null, open: true, size: 0, values: 0, copy: null };
    mapSet(seen, value, entry);
    var start = walk.size, startValues = walk.values - 1;
    var here = { __proto__: null, up: frame, name: name };
    var out;
    if (isArray(value)) {
      walk.at = here;
      walk.name = "length";
      var n = value.length;
      n = typeof n === "number" && n > 0 ? (n > 4294967295 ? 4294967295 : n - n % 1) : 0;
      if (walk.values + n > maxValues) refuse(walk, tooMany, null, null);
      if (walk.size + 2 * n + 1 > maxUnits) refuse(walk, tooLarge, null, null);
      walk.size += n > 0 ? n + 1 : 2;
      out = arrayFrom(ArrayOf, { __proto__: null, length: n }, function (unused, i) {
        walk.at = here;
        walk.name = i;
        var item = copy(walk, value[i], here, i, depth + 1);
        if (item !== undefined) return item;
        walk.size += 4;
        walk.values++;
        return null;
      });
    } else {
      var proto = protoOf(value);
      if (proto !== objectProto && proto !== null) {
        var time;
        try { time = timeOf(value); } catch (e) { time = undefined; }
        if (time !== undefined) {
          out = time - time === 0 ? isoText(value) : null;
          walk.size += out === null ? 4 : textSize(out);
          entry.open = false;
          entry.size = walk.size - start;
          entry.values = 1;
          entry.copy = out;
          return out;
        }
        // A Proxy of a Date shows no data, and JSON has no form of it.
        if (proto === dateProto || inherits(dateProto, proto)) refuse(walk, "a Date that cannot be read", frame, name);
        var tag = slice(toTag(value), 8, -1);
        if (tag !== "Object") refuse(walk, (exec(vowel, tag) ? "an " : "a ") + tag + " object", frame, name);
      }
      var names = keysOf(value), written = 0;
      out = { __proto__: null };
      walk.size += 2;
      for (var i = 0; i < names.length; i++) {
        var field = names[i];
        walk.at = here;
        walk.name = field;
        var item = copy(walk, value[field], here, field, depth + 1);
        if (item === undefined) continue;
        out[field] = item;
        walk.size += textSize(field) + 1 + (written++ > 0 ? 1 : 0);
      }
      if (walk.size > maxUnits) refuse(walk, tooLarge, null, null);
    }
    entry.open = false;
    entry.size = walk.size - start;
    entry.values = walk.values - startValues;
    entry.copy = out;
    return out;
  }
  // The arguments' snapshot, or why there is none.
  function snapshot(args) {
    var walk = { __proto__: null, size: 0, values: 0, seen: null, why: "", at: null, name: null };
    try {
      walk.value = copy(walk, args, null, null, 0);
    } catch (e) {
      if (e !== walk) {
        var path = pathOf(walk.at, walk.name), what;
        try { what = toText(e && e.message !== undefined ? e.message : e); } catch (f) { what = "an error"; }
        walk.why = "reading " + (path || "them") + " failed: " + what;
      }
    }
    return walk;
  }
  function message(e) { return e && typeof e.message === "string" ? e.message : e; }
  function invoke(cmd, args) {
    try {
      cmd = toText(cmd);
      if (cmd.length * 6 + 2 > maxUnits && textSize(cmd) > maxUnits) return reject("the command name is " + tooLarge);
      var taken = snapshot(args === undefined || args === null ? {} : args);
      if (taken.why) return reject("the arguments of command `" + cmd + "` cannot be sent: " + taken.why);
      return then(post({ cmd: cmd, args: taken.value, key: key }), answer, function (e) { throw message(e); });
    } catch (e) {
      return reject(toText(message(e)));
    }
  }
  Object.defineProperty(window, "__shellHostIpc", {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false, configurable: false, writable: false
  });
})();
)";
}

namespace {

bool is_local_page(const std::string& url) { return url.rfind("app://localhost/", 0) == 0; }

// Holds the WebKit reply until the answer comes; answered and released on the
// main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string command;
};

// Answers whose JSON text is at least this long reach the page as that one
// text, parsed there. The web view carries a value node by node (some 200
// bytes of the UI process each, on its main thread); one text is one node.
// Timed in a web view: from a few hundred bytes on the text is answered
// faster, from 1 KB in half the time or less (a 45 MB listing in 4 s instead
// of 45); below that the two ways cost the same.
constexpr size_t kLargeAnswerText = 512;

// An answer made ready for the page off the main thread where it can be: the
// depth check and the JSON text of anything that is not a plain value or a
// well-formed text.
struct ReadyAnswer {
  Result<Json> answer;
  std::optional<std::string> json;  // its JSON text, when the page value is made from it
};

ReadyAnswer ready_answer(const std::string& command, Result<Json> answer) {
  // Writing the JSON text recurses per level: an answer deeper than a page
  // message may be is refused before it is written.
  if (answer && nested_deeper_than(*answer, kMaxPageMessageDepth)) {
    const std::string why = "nested more than " + std::to_string(kMaxPageMessageDepth) + " levels deep";
    std::fprintf(stderr, "host: answered command %s with an error: its answer is %s\n", command.c_str(),
                 why.c_str());
    return {fail("the answer of command `" + command + "` is " + why), std::nullopt};
  }
  if (!answer) return {std::move(answer), std::nullopt};
  const Json& value = *answer;
  bool plain = value.is_null() || value.is_boolean() || value.is_number();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    plain = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
  }
  if (plain) return {std::move(answer), std::nullopt};
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return {Json(), std::move(text)};
}

JSCValue* text_value(JSCContext* context, const std::string& text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// The answer as a page value. A plain value or a text is made directly, as
// its JSON text would read; anything else from that text, or, when it is
// large, handed over as [NaN, text] for our page script to parse.
JSCValue* answer_value(JSCContext* context, const ReadyAnswer& ready) {
  if (ready.json) {
    if (ready.json->size() < kLargeAnswerText) return jsc_value_new_from_json(context, ready.json->c_str());
    JSCValue* marker = jsc_value_new_number(context, std::numeric_limits<double>::quiet_NaN());
    JSCValue* text = text_value(context, *ready.json);
    JSCValue* value = jsc_value_new_array(context, JSC_TYPE_VALUE, marker, JSC_TYPE_VALUE, text, G_TYPE_NONE);
    g_object_unref(marker);
    g_object_unref(text);
    return value;
  }
  const Json& answer = *ready.answer;
  if (answer.is_boolean()) return jsc_value_new_boolean(context, answer.get<bool>());
  if (answer.is_number()) {
    const double number = answer.get<double>();
    // The JSON text of a number that is not finite is null.
    return std::isfinite(number) ? jsc_value_new_number(context, number) : jsc_value_new_null(context);
  }
  if (answer.is_string()) return text_value(context, answer.get_ref<const std::string&>());
  return jsc_value_new_null(context);
}

void answer_on_main(const std::shared_ptr<PendingReply>& pending, const ReadyAnswer& ready) {
  if (ready.answer) {
    JSCValue* value = answer_value(pending->context, ready);
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, ready.answer.error().c_str());
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
}

// The value's text in UTF-8, when it is a text that converts whole.
std::optional<std::string> utf8_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  std::optional<std::string> text;
  char* chars = jsc_value_to_string(value);
  if (chars && g_utf8_validate(chars, -1, nullptr)) text = chars;
  g_free(chars);
  return text;
}

// A field of the message object itself: its text, when it is one, read as
// the arguments' texts are (a lone surrogate as U+FFFD, NUL kept); none for
// a text longer than the arguments may be, which `too_long` then says.
std::optional<std::string> text_field(JSCValue* message, const char* name, bool* too_long = nullptr) {
  if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, name)) {
    return std::nullopt;
  }
  JSCValue* field = jsc_value_object_get_property(message, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(field)) {
    if (js_length(field) > kMaxPageArgsText) {
      if (too_long) *too_long = true;
    } else if (char* json = jsc_value_to_json(field, 0)) {
      std::string why;
      Json value = read_message_json(json, 1, why);
      if (why.empty() && value.is_string()) text = value.get<std::string>();
      g_free(json);
    }
  }
  g_object_unref(field);
  return text;
}

// The command name of a call without arguments with the right key, whose
// JSON text would be {"cmd":..., "args":{}, "key":...} with a command name
// that reads the same as a text field: its own fields exactly those three,
// the key the invoke key, args a plain object without fields, cmd a
// well-formed text without NUL. Such a call (the cheap commands) needs no
// JSON text and no field read one by one; for any other message, none. The
// message lives in our own script context, where no page code runs.
std::optional<std::string> call_without_args(JSCValue* message, const std::string& invoke_key) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  JSCContext* context = jsc_value_get_context(message);
  // The key is hex digits, so it can stand in the script as it is.
  const std::string name = "lumora-call-without-args-" + invoke_key;
  auto* check = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), name.c_str()));
  if (check == nullptr) {
    const std::string source = R"((function (m) {
  var own = Object.keys(m);
  if (own.length !== 3 || own.indexOf("cmd") < 0 || own.indexOf("args") < 0 || own.indexOf("key") < 0) return null;
  var cmd = m.cmd, args = m.args;
  if (m.key !== ")" + invoke_key + R"(" || typeof cmd !== "string" || cmd.indexOf("\0") >= 0) return null;
  if (typeof cmd.isWellFormed === "function" ? !cmd.isWellFormed() : /[\uD800-\uDFFF]/.test(cmd)) return null;
  if (args === null || typeof args !== "object" || Object.getPrototypeOf(args) !== Object.prototype) return null;
  for (var name in args) return null;
  return Object.getOwnPropertyNames(args).length === 0 ? cmd : null;
}))";
    check = context_function(context, name.c_str(), source.c_str());
  }
  JSCValue* result = jsc_value_function_call(check, JSC_TYPE_VALUE, message, G_TYPE_NONE);
  std::optional<std::string> command = utf8_text(result);
  g_object_unref(result);
  if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
  return command;
}

// The arguments of this command that are base64 texts of bytes.
std::vector<std::string_view> base64_args_of(const App& app, const std::string& command) {
  std::vector<std::string_view> names;
  for (const auto& [name, arg] : app.base64_args) {
    if (name == command) names.push_back(arg);
  }
  return names;
}

// The key, then the command: a message without the right key has nothing
// else of it read. `bare` says the call has no arguments to read.
PageMessage read_head(JSCValue* message, const std::string& invoke_key, bool& bare) {
  if (std::optional<std::string> command = call_without_args(message, invoke_key)) {
    bare = true;
    return read_message_head(invoke_key, std::move(command), invoke_key);
  }
  std::optional<std::string> key = text_field(message, "key");
  if (key != invoke_key) return read_message_head(key, std::nullopt, invoke_key);
  bool too_long = false;
  std::optional<std::string> command = text_field(message, "cmd", &too_long);
  if (too_long) return refuse_long_command_name();
  return read_message_head(key, std::move(command), invoke_key);
}

// The arguments of a call the permission check let through: their size is
// counted first, so arguments over the limit never become text.
void read_args(JSCValue* message, const App& app, PageMessage& call) {
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (!jsc_value_is_undefined(args)) {
    const ArgsSize size = measure_args(args);
    std::optional<Json> value;
    if (!size.why.empty()) {
      refuse_args(call, size.why);
    } else if (size.units >= kLongText &&
               (value = read_args_with_long_texts(args, base64_args_of(app, call.command)))) {
      call.args = std::move(*value);
    } else if (char* text = jsc_value_to_json(args, 0)) {
      read_message_args(call, std::string_view(text));
      g_free(text);
    } else {
      JSCContext* context = jsc_value_get_context(args);
      JSCException* exception = jsc_context_get_exception(context);
      const char* why = exception ? jsc_exception_get_message(exception) : nullptr;
      read_message_args(call, std::nullopt, why ? why : "they have no JSON form");
      jsc_context_clear_exception(context);
    }
  }
  g_object_unref(args);
}

void log_message(const PageMessage& read, const WindowState& state) {
  if (!read.log.empty()) std::fprintf(stderr, "host: %s (window %s)\n", read.log.c_str(), state.label.c_str());
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, WindowState* state) {
  App& app = *state->app;
  bool bare = false;
  PageMessage read = read_head(message, app.invoke_key, bare);
  if (read.kind == PageMessage::Kind::dropped) {
    log_message(read, *state);
    return FALSE;
  }

  auto pending = std::make_shared<PendingReply>(
      PendingReply{webkit_script_message_reply_ref(reply),
                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), read.command});
  Invoke call;
  call.reply = std::make_shared<ReplySlot>();
  // An answer from another thread has its JSON text written there, so a
  // large one does not hold up the event loop for it.
  call.reply->deliver = [pending](Result<Json> answer) {
    ReadyAnswer ready = ready_answer(pending->command, std::move(answer));
    if (on_main_thread()) {
      answer_on_main(pending, ready);
    } else {
      post_to_event_loop([pending, ready = std::move(ready)] { answer_on_main(pending, ready); });
    }
  };
  auto slot = call.reply;
  if (read.kind == PageMessage::Kind::refused) {
    log_message(read, *state);
    reply_to_page(call, fail(read.error));
    return TRUE;
  }
  call.command = read.command;
  const char* uri = webkit_web_view_get_uri(state->view);
  call.page_url = uri ? uri : "";
  for (auto& w : app.windows) {
    if (w.state() == state) call.window = w;
  }
  call.app = &app;

  // The permission check needs only the command: a refused call's arguments
  // are never read.
  if (!app.context.permissions.allows(call.command, state->label, state->label, call.page_url,
                                      is_local_page(call.page_url))) {
    reply_to_page(call, fail(context::acl_refusal(call.command)));
    return TRUE;
  }
  if (!bare) read_args(message, app, read);
  if (read.kind == PageMessage::Kind::refused) {
    log_message(read, *state);
    reply_to_page(call, fail(read.error));
    return TRUE;
  }
  call.args = std::move(read.args);
  call.raw = !call.args.is_object();
  std::string name = call.command;
  bool handled = name.rfind("plugin:", 0) == 0 ? run_builtin_command(call)
                                               : (app.handler && app.handler(std::move(call)));
  if (!handled && !slot->answered.exchange(true)) {
    slot->deliver(fail("Command " + name + " not found"));
  }
  return TRUE;
}

}  // namespace detail

namespace {

std::string arg_error(const Invoke& call, std::string_view key, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " +
         std::string(problem);
}

// The value under key, or null when absent; an error for a raw payload.
Result<const Json*> lookup(const Invoke& call, std::string_view key) {
  if (call.raw || !call.args.is_object()) {
    return fail(arg_error(call, key, "the arguments must be a JSON object"));
  }
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return static_cast<const Json*>(nullptr);
  return &*it;
}

}  // namespace

template <>
Result<std::string_view> read_command_arg<std::string_view>(const Invoke& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return fail(value.error());
  if (!*value) return fail(arg_error(call, key, "command " + call.command + " missing required key " + std::string(key)));
  if (!(*value)->is_string()) return fail(arg_error(call, key, "expected a string"));
  return std::string_view((*value)->get_ref<const std::string&>());
}

template <>
Result<Base64Arg> read_command_arg<Base64Arg>(const Invoke& call, std::string_view key) {
  auto value = lookup(call, key);
  if (value && *value && (*value)->is_binary()) {
    const auto& bytes = (*value)->get_binary();
    return Base64Arg{{}, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
  }
  auto text = read_command_arg<std::string_view>(call, key);
  if (!text) return fail(text.error());
  return Base64Arg{*text, std::nullopt};
}

template <>
Result<std::string> read_command_arg<std::string>(const Invoke& call, std::string_view key) {
  auto text = read_command_arg<std::string_view>(call, key);
  if (!text) return fail(text.error());
  return std::string(*text);
}

template <>
Result<std::optional<std::string>> read_command_arg<std::optional<std::string>>(
    const Invoke& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<std::string>();
  if (!(*value)->is_string()) return fail(arg_error(call, key, "expected a string"));
  return std::optional<std::string>((*value)->get<std::string>());
}

template <>
Result<std::optional<double>> read_command_arg<std::optional<double>>(const Invoke& call,
                                                                     std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<double>();
  if (!(*value)->is_number()) return fail(arg_error(call, key, "expected a number"));
  return std::optional<double>((*value)->get<double>());
}

template <>
Result<std::optional<std::uint64_t>> read_command_arg<std::optional<std::uint64_t>>(
    const Invoke& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<std::uint64_t>();
  const Json& v = **value;
  if (v.is_number_unsigned()) return std::optional<std::uint64_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v.get<std::int64_t>()));
  }
  // Pages send every number as a double; whole values that fit are integers.
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d >= 0 && std::floor(d) == d && d < 18446744073709551616.0) {
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(d));
    }
  }
  return fail(arg_error(call, key, "expected a non-negative integer"));
}

}  // namespace lumora::host
