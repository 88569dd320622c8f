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
std::string ipc_script(const std::string& invoke_key) {
  return R"((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.shellHost;
  if (!channel || window.__shellHostIpc) return;
  var post = channel.postMessage.bind(channel);
  var key = ")" + invoke_key + R"(";
  var maxDepth = )" + std::to_string(kMaxPageMessageDepth - 1) + R"(;
  var toTag = Object.prototype.toString;
  // Why a value cannot go as arguments, or "". The web view leaves the promise
  // of a message holding a function, a Symbol or a platform object (a DOM
  // node, window, event, promise) unsettled, drops a BigInt, and sends a Map
  // or typed array as an empty or index-keyed object; a cycle has no JSON form.
  function unsendable(value, path, parents) {
    var type = typeof value;
    var at = path ? " at " + path : "";
    if (type === "function") return "a function" + at;
    if (type === "symbol") return "a Symbol" + at;
    if (type === "bigint") return "a BigInt" + at;
    if (value === null || type !== "object") return "";
    if (parents.indexOf(value) >= 0) return "an object that contains itself" + at;
    if (parents.length >= maxDepth) return "values nested more than " + maxDepth + " levels deep";
    var tag = toTag.call(value).slice(8, -1);
    if (tag === "Date") return "";
    if (tag !== "Object" && tag !== "Array") {
      return (/^[AEIOU]/.test(tag) ? "an " : "a ") + tag + " object" + at;
    }
    var keys = Array.isArray(value) ? null : Object.keys(value);
    var count = keys ? keys.length : value.length;
    parents.push(value);
    for (var i = 0; i < count; i++) {
      var name = keys ? keys[i] : String(i);
      var why = unsendable(value[name], path ? path + "." + name : name, parents);
      if (why) return why;
    }
    parents.pop();
    return "";
  }
  function invoke(cmd, args) {
    var message;
    try {
      cmd = String(cmd);
      args = args === undefined || args === null ? {} : args;
      var why = unsendable(args, "", []);
      if (why) return Promise.reject("the arguments of command `" + cmd + "` cannot be sent: " + why);
      message = { cmd: cmd, args: args, key: key };
      return post(message).catch(function (e) {
        throw (e && typeof e.message === "string") ? e.message : e;
      });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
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
};

// The answer as a page value. A plain value is made directly, as its JSON
// text would read; anything else goes through that text.
JSCValue* answer_value(JSCContext* context, const Json& answer) {
  switch (answer.type()) {
    case Json::value_t::null:
      return jsc_value_new_null(context);
    case Json::value_t::boolean:
      return jsc_value_new_boolean(context, answer.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      const double number = answer.get<double>();
      // The JSON text of a number that is not finite is null.
      return std::isfinite(number) ? jsc_value_new_number(context, number) : jsc_value_new_null(context);
    }
    default: {
      std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
      return jsc_value_new_from_json(context, text.c_str());
    }
  }
}

void answer_on_main(std::shared_ptr<PendingReply> pending, Result<Json> answer) {
  if (answer) {
    JSCValue* value = answer_value(pending->context, *answer);
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, answer.error().c_str());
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

// A field of the message object itself: its text, when it is one (in UTF-8).
std::optional<std::string> text_field(JSCValue* message, const char* name) {
  if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, name)) {
    return std::nullopt;
  }
  JSCValue* field = jsc_value_object_get_property(message, name);
  std::optional<std::string> text = utf8_text(field);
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

PageMessage read_message(JSCValue* message, const App& app) {
  const std::string& invoke_key = app.invoke_key;
  RawPageMessage raw;
  if (std::optional<std::string> command = call_without_args(message, invoke_key)) {
    raw.key = invoke_key;
    raw.value = Json{{"cmd", *command}, {"args", Json::object()}};
    raw.command = std::move(command);
    return read_page_message(std::move(raw), invoke_key);
  }
  raw.key = text_field(message, "key");
  // A message without the key is never written out as text.
  if (raw.key != invoke_key) return read_page_message(raw, invoke_key);
  raw.command = text_field(message, "cmd");
  raw.value = read_message_with_long_texts(message, raw.command ? base64_args_of(app, *raw.command)
                                                                 : std::vector<std::string_view>());
  if (raw.value) return read_page_message(std::move(raw), invoke_key);
  if (char* text = jsc_value_to_json(message, 0)) {
    raw.json = text;
    g_free(text);
  } else {
    JSCContext* context = jsc_value_get_context(message);
    JSCException* exception = jsc_context_get_exception(context);
    const char* why = exception ? jsc_exception_get_message(exception) : nullptr;
    raw.no_json = why ? why : "it has no JSON form";
    jsc_context_clear_exception(context);
  }
  return read_page_message(std::move(raw), invoke_key);
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, WindowState* state) {
  App& app = *state->app;
  PageMessage read = read_message(message, app);
  if (!read.log.empty()) {
    std::fprintf(stderr, "host: %s (window %s)\n", read.log.c_str(), state->label.c_str());
  }
  if (read.kind == PageMessage::Kind::dropped) return FALSE;

  auto pending = std::make_shared<PendingReply>(
      PendingReply{webkit_script_message_reply_ref(reply),
                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
  Invoke call;
  call.reply = std::make_shared<ReplySlot>();
  call.reply->deliver = [pending](Result<Json> answer) {
    if (on_main_thread()) {
      answer_on_main(pending, std::move(answer));
    } else {
      post_to_event_loop([pending, answer = std::move(answer)]() mutable {
        answer_on_main(pending, std::move(answer));
      });
    }
  };
  auto slot = call.reply;
  if (read.kind == PageMessage::Kind::refused) {
    reply_to_page(call, fail(read.error));
    return TRUE;
  }
  call.command = std::move(read.command);
  call.args = std::move(read.args);
  call.raw = !call.args.is_object();
  const char* uri = webkit_web_view_get_uri(state->view);
  call.page_url = uri ? uri : "";
  for (auto& w : app.windows) {
    if (w.state() == state) call.window = w;
  }
  call.app = &app;

  if (!app.context.permissions.allows(call.command, state->label, state->label, call.page_url,
                                      is_local_page(call.page_url))) {
    reply_to_page(call, fail(context::acl_refusal(call.command)));
    return TRUE;
  }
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
