#include "src/main/dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "host/testing.h"

namespace {

namespace fs = std::filesystem;
using lumora::Json;
using lumora::host::Result;

struct Answer {
  Result<Json> value;
  std::thread::id thread;
};

// One call through the dispatcher, with no window and no application: every
// body then stops at its first argument, window or state, without side effects.
struct Call {
  std::promise<Answer> promise;
  std::future<Answer> future = promise.get_future();
  std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
  bool handled = false;

  Call(const std::string& name, Json args = Json::object()) {
    auto count = answers;
    auto* target = &promise;
    handled = lumora::shell::dispatch_page_command(lumora::host::make_invoke(
        name, std::move(args), [count, target](Result<Json> value) {
          if (count->fetch_add(1) == 0) target->set_value({std::move(value), std::this_thread::get_id()});
        }));
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No external program, credential store or sign-in folder of this machine
    // can be reached by a body under test.
    dir_ = fs::temp_directory_path() / ("lumora-dispatch-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("PELKO_SIGNIN_DIR", (dir_ / "signin").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

struct TableRow {
  const char* name;
  bool runs_inline;
};

constexpr TableRow handled_commands[] = {
    {"tts_stop", true},
    {"tts_speak", true},
    {"tts_available", true},
    {"pelko_gate_open", true},
    {"pelko_gate_show", true},
    {"pelko_app_ready", true},
    {"pelko_update_begin", true},
    {"pelko_update_chunk", true},
    {"pelko_update_install", true},
    {"pelko_open_app_window", true},
    {"pelko_window_ctl", false},
    {"pelko_open_window", false},
    {"pelko_signin_mint", false},
    {"pelko_signin_share", false},
    {"pelko_signin_state", true},
    {"pelko_signin_forget", false},
    {"pelko_signin_forget_here", false},
    {"pelko_tolvar_begin", true},
    {"pelko_tolvar_chunk", true},
    {"pelko_tolvar_cancel", true},
    {"pelko_tolvar_install", false},
    {"pelko_tolvar_installed", false},
    {"pelko_tolvar_launch", true},
    {"pelko_rd_info", false},
    {"pelko_rd_start", false},
    {"pelko_rd_new_password", false},
    {"pelko_rd_set_password", false},
};

TEST_F(DispatchTest, EveryHandledNameIsAnsweredOnceInItsMode) {
  const auto here = std::this_thread::get_id();
  for (const TableRow& row : handled_commands) {
    SCOPED_TRACE(row.name);
    Call call(row.name);
    ASSERT_TRUE(call.handled);
    if (row.runs_inline) {
      // Answered before the dispatcher returned, on the calling thread.
      ASSERT_EQ(call.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    Answer answer = call.future.get();
    if (row.runs_inline) {
      EXPECT_EQ(answer.thread, here);
    } else {
      EXPECT_NE(answer.thread, here) << "a task command ran on the event-loop thread";
    }
    std::string text = answer.value ? answer.value->dump() : answer.value.error();
    EXPECT_NE(text, "command ended without an answer");
    const std::string pending = ": not available yet";
    if (text.ends_with(pending)) EXPECT_EQ(text, row.name + pending) << "reached another body";
    EXPECT_EQ(call.answers->load(), 1);
  }
}

TEST_F(DispatchTest, GateAndReadinessReachTheirOwnBodies) {
  // Without a calling window each stops at the window; tts_available answers a boolean.
  for (const char* name : {"pelko_gate_open", "pelko_gate_show", "pelko_app_ready"}) {
    SCOPED_TRACE(name);
    Call call(name);
    Answer answer = call.future.get();
    ASSERT_FALSE(answer.value);
    EXPECT_EQ(answer.value.error(), "the calling window is not available");
  }
  Call available("tts_available");
  Answer answer = available.future.get();
  ASSERT_TRUE(answer.value);
  EXPECT_EQ(*answer.value, Json(false));  // no "which" on this PATH
  Call speak("tts_speak", Json{{"text", "hi"}});
  EXPECT_EQ(speak.future.get().value.error(), "no tts backend");
}

TEST_F(DispatchTest, OnlyExactNamesAreHandled) {
  using namespace std::string_literals;
  const std::string names[] = {
      "vesk_devtools"s, "vesk_private_window", "vesk_set_options", "tts_speak ", " tts_speak",
      "TTS_SPEAK", "Tts_speak", "tts_spea", "tts_speakx", "tts", "", "pelko_gate",
      "pelko_app_ready_", "plugin:app|tts_speak", "tts_speak\0"s};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    bool handled = lumora::shell::dispatch_page_command(
        lumora::host::make_invoke(name, Json::object(), [](Result<Json>) {}));
    EXPECT_FALSE(handled);
  }
}

}  // namespace
