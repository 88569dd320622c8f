// The page-command bridge: the IPC object with the invoke key, the permission
// check, argument reading and the one answer of every call.
#include <cmath>
#include <cstdio>
#include <limits>

#include "host/internal/app_state.h"
#include "host/internal/page_message.h"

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
  function invoke(cmd, args) {
    var message;
    try {
      message = { cmd: String(cmd), args: args === undefined || args === null ? {} : args, key: key };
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

void answer_on_main(std::shared_ptr<PendingReply> pending, Result<Json> answer) {
  if (answer) {
    std::string text = answer->dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_from_json(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, answer.error().c_str());
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, WindowState* state) {
  App& app = *state->app;
  Json body = read_page_message(message);
  const Json* key = body.is_object() && body.contains("key") ? &body["key"] : nullptr;
  if (!key || !key->is_string() || key->get<std::string>() != app.invoke_key) {
    std::fprintf(stderr, "host: dropped a page message without the invoke key (window %s)\n",
                 state->label.c_str());
    return FALSE;
  }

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
  if (!body.contains("cmd") || !body["cmd"].is_string()) {
    reply_to_page(call, fail("the command name must be a text"));
    return TRUE;
  }
  call.command = body["cmd"].get<std::string>();
  call.args = body.contains("args") ? std::move(body["args"]) : Json::object();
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
Result<std::string> read_command_arg<std::string>(const Invoke& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return fail(value.error());
  if (!*value) return fail(arg_error(call, key, "command " + call.command + " missing required key " + std::string(key)));
  if (!(*value)->is_string()) return fail(arg_error(call, key, "expected a string"));
  return (*value)->get<std::string>();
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
