// What one cheap page command costs in the UI process beyond the bare echo,
// part by part: reading the message (its size, JSON text out of the JS value
// and its parse), the permission check, and the answer (JSON text back into a JS
// value), each against the step the bare echo takes instead.
#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <cstring>
#include <map>

#include "context/app_context.h"
#include "host/internal/page_message.h"
#include "host/internal/page_message_value.h"
#include "host/json.h"

namespace {

using lumora::Json;

constexpr const char* kMessage =
    "({cmd: \"tts_available\", args: {}, key: \"0123456789abcdef0123456789abcdef\"})";
constexpr const char* kPanel = "https://app.pelko.test/app/lumora/?tag=x#/home";

JSCContext* js() {
  static JSCContext* context = jsc_context_new();
  return context;
}

JSCValue* message() {
  static JSCValue* value = jsc_context_evaluate(js(), kMessage, -1);
  return value;
}

// The arguments of a message, kept for the whole run like the message.
JSCValue* args_of(JSCValue* message) {
  static std::map<JSCValue*, JSCValue*> args;
  auto [at, added] = args.try_emplace(message, nullptr);
  if (added) at->second = jsc_value_object_get_property(message, "args");
  return at->second;
}

// The arguments as JSON text (JSON.stringify in the UI process).
void BM_ArgsToJson(benchmark::State& state) {
  for (auto _ : state) {
    char* text = jsc_value_to_json(args_of(message()), 0);
    benchmark::DoNotOptimize(text);
    g_free(text);
  }
}
BENCHMARK(BM_ArgsToJson);

// Their size as JSON text, counted before any text is made.
void BM_MeasureArgs(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumora::host::detail::measure_args(args_of(message())));
  }
}
BENCHMARK(BM_MeasureArgs);

// The head (key and command) and then that text read into the call.
void BM_MessageFromJson(benchmark::State& state) {
  char* text = jsc_value_to_json(args_of(message()), 0);
  const std::string key = "0123456789abcdef0123456789abcdef";
  for (auto _ : state) {
    auto call = lumora::host::detail::read_message_head(key, std::string("tts_available"), key);
    lumora::host::detail::read_message_args(call, std::string_view(text));
    benchmark::DoNotOptimize(call);
  }
  g_free(text);
}
BENCHMARK(BM_MessageFromJson);

// The look for long texts in the arguments (none in a cheap command).
void BM_LongTextLook(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumora::host::detail::read_args_with_long_texts(args_of(message()), {}));
  }
}
BENCHMARK(BM_LongTextLook);

// One text field of the message object (the key, the command).
void BM_TextField(benchmark::State& state) {
  for (auto _ : state) {
    JSCValue* field = jsc_value_object_get_property(message(), "key");
    char* chars = jsc_value_to_string(field);
    benchmark::DoNotOptimize(g_utf8_validate(chars, -1, nullptr));
    g_free(chars);
    g_object_unref(field);
  }
}
BENCHMARK(BM_TextField);

void BM_PermissionCheck(benchmark::State& state) {
  static const lumora::context::AppContext context =
      lumora::context::build_app_context(lumora::context::EmbeddedAssetTable::build());
  for (auto _ : state) {
    benchmark::DoNotOptimize(context.permissions.allows("tts_available", "main", "main", kPanel, false));
  }
}
BENCHMARK(BM_PermissionCheck);

void BM_AnswerFromJson(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = Json(true).dump();
    JSCValue* value = jsc_value_new_from_json(js(), text.c_str());
    g_object_unref(value);
  }
}
BENCHMARK(BM_AnswerFromJson);

// What the bare echo does instead.
void BM_BareAnswer(benchmark::State& state) {
  for (auto _ : state) {
    JSCValue* value = jsc_value_new_boolean(js(), TRUE);
    g_object_unref(value);
  }
}
BENCHMARK(BM_BareAnswer);

// A download chunk's message: 2 MiB as base64 read off the value, as text
// and decoded by the engine, against the bare handler's one UTF-8 conversion
// of the same text.
JSCValue* chunk_message() {
  static JSCValue* value = jsc_context_evaluate(
      js(), "({cmd: 'pelko_tolvar_chunk', args: {data: 'QUJD'.repeat(699051)}, key: 'k'})", -1);
  return value;
}

void BM_ReadChunkMessage(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumora::host::detail::read_args_with_long_texts(args_of(chunk_message()), {}));
  }
  state.SetBytesProcessed(state.iterations() * 2796204);
}
BENCHMARK(BM_ReadChunkMessage)->Unit(benchmark::kMillisecond);

void BM_ReadChunkMessageAsBytes(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumora::host::detail::read_args_with_long_texts(args_of(chunk_message()), {"data"}));
  }
  state.SetBytesProcessed(state.iterations() * 2796204);
}
BENCHMARK(BM_ReadChunkMessageAsBytes)->Unit(benchmark::kMillisecond);

// Its size counted before it is read (a scan of the text for escapes).
void BM_MeasureChunkArgs(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumora::host::detail::measure_args(args_of(chunk_message())));
  }
  state.SetBytesProcessed(state.iterations() * 2796204);
}
BENCHMARK(BM_MeasureChunkArgs)->Unit(benchmark::kMillisecond);

void BM_BareChunkText(benchmark::State& state) {
  for (auto _ : state) {
    JSCValue* args = jsc_value_object_get_property(chunk_message(), "args");
    JSCValue* text = jsc_value_object_get_property(args, "data");
    char* bytes = jsc_value_to_string(text);
    benchmark::DoNotOptimize(strlen(bytes));
    g_free(bytes);
    g_object_unref(text);
    g_object_unref(args);
  }
  state.SetBytesProcessed(state.iterations() * 2796204);
}
BENCHMARK(BM_BareChunkText)->Unit(benchmark::kMillisecond);

// Start-up work main waits for before anything else: the context.
void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        lumora::context::build_app_context(lumora::context::EmbeddedAssetTable::build()));
  }
  state.SetLabel("main waits for this before gtk_init");
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
