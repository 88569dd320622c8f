#include "src/main/dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/testing.h"
#include "src/commands/body.h"
#include "src/commands/panel_url.h"
#include "src/gate/gate_commands.h"
#include "src/remote/remote_commands.h"
#include "src/signin/signin_commands.h"
#include "src/speech/speech_commands.h"
#include "src/tolvar/catalogue_download.h"
#include "src/tolvar/tolvar_commands.h"
#include "src/update/self_update.h"
#include "src/update/update_download.h"
#include "src/windows/window_commands.h"
#include "tests/host/forked_app.h"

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
  bool runs_inline;  // false: answered from another thread
};

constexpr TableRow handled_commands[] = {
    // The speech commands wait for programs on their own thread.
    {"tts_stop", false},
    {"tts_speak", false},
    {"tts_available", false},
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
    {"pelko_tolvar_install", true},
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
      EXPECT_NE(answer.thread, here) << "a waiting command ran on the event-loop thread";
    }
    std::string text = answer.value ? answer.value->dump() : answer.value.error();
    EXPECT_NE(text, "command ended without an answer");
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

// Runs checks on a thread of a real application (windows, event loop) in a
// child process, with the temporary folder under dir and shared sign-in off
// (no sign-in service or store); they pass when the child ends with 0.
void expect_checks_pass_in_app(const char* name, const fs::path& dir, void (*checks)(lumora::host::App&)) {
  EXPECT_EXIT(
      {
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::setenv("PELKO_SHARED_SIGNIN", "0", 1);
        lumora::testing_support::run_app_in_child(name, [checks](lumora::host::App& app) -> lumora::host::Status {
          std::thread([&app, checks] {
            checks(app);
            lumora::host::exit_app(app, ::testing::Test::HasFailure() ? 1 : 0);
          }).detach();
          return {};
        });
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Which body each name must reach.
struct Route {
  const char* name;
  lumora::commands::Body body;
};

constexpr Route routes[] = {
    {"tts_stop", lumora::speech::tts_stop},
    {"tts_speak", lumora::speech::tts_speak},
    {"tts_available", lumora::speech::tts_available},
    {"pelko_gate_open", lumora::gate::pelko_gate_open},
    {"pelko_gate_show", lumora::gate::pelko_gate_show},
    {"pelko_app_ready", lumora::gate::pelko_app_ready},
    {"pelko_update_begin", lumora::update::pelko_update_begin},
    {"pelko_update_chunk", lumora::update::pelko_update_chunk},
    {"pelko_update_install", lumora::update::pelko_update_install},
    {"pelko_open_app_window", lumora::windows::pelko_open_app_window},
    {"pelko_window_ctl", lumora::windows::pelko_window_ctl},
    {"pelko_open_window", lumora::windows::pelko_open_window},
    {"pelko_signin_mint", lumora::signin::pelko_signin_mint},
    {"pelko_signin_share", lumora::signin::pelko_signin_share},
    {"pelko_signin_state", lumora::signin::pelko_signin_state},
    {"pelko_signin_forget", lumora::signin::pelko_signin_forget},
    {"pelko_signin_forget_here", lumora::signin::pelko_signin_forget_here},
    {"pelko_tolvar_begin", lumora::tolvar::pelko_tolvar_begin},
    {"pelko_tolvar_chunk", lumora::tolvar::pelko_tolvar_chunk},
    {"pelko_tolvar_cancel", lumora::tolvar::pelko_tolvar_cancel},
    {"pelko_tolvar_install", lumora::tolvar::pelko_tolvar_install},
    {"pelko_tolvar_installed", lumora::tolvar::pelko_tolvar_installed},
    {"pelko_tolvar_launch", lumora::tolvar::pelko_tolvar_launch},
    {"pelko_rd_info", lumora::remote::pelko_rd_info},
    {"pelko_rd_start", lumora::remote::pelko_rd_start},
    {"pelko_rd_new_password", lumora::remote::pelko_rd_new_password},
    {"pelko_rd_set_password", lumora::remote::pelko_rd_set_password},
};

// Bodies that answer alike on every call this build can make: one shows the
// calling window as the other does, and the remote-desktop ones all refuse a
// panel that is not the remote-desktop panel before doing anything.
bool alike(std::string_view a, std::string_view b) {
  const std::vector<std::vector<std::string_view>> groups = {
      {"pelko_gate_open", "pelko_gate_show"}, {"pelko_rd_info", "pelko_rd_start", "pelko_rd_new_password"}};
  for (const auto& group : groups) {
    if (std::ranges::count(group, a) && std::ranges::count(group, b)) return true;
  }
  return false;
}

// One way of calling: the calling window, whether the call carries an
// application with fresh download states, and the arguments.
struct Fixture {
  const char* what;
  lumora::host::Window window;
  bool with_app;
  Json args;
};

// The first answer of one call made with make_invoke, as "value ..." or "error ...".
std::string answer_text_of(const std::function<void(lumora::host::Invoke)>& run, const std::string& name,
                           const Json& args, const lumora::host::Window& window, lumora::host::App* app) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  auto once = std::make_shared<std::atomic<bool>>(false);
  run(lumora::host::make_invoke(
      name, args,
      [promise, once](Result<Json> value) {
        if (!once->exchange(true)) promise->set_value(value ? "value " + value->dump() : "error " + value.error());
      },
      window, app));
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no answer";
  return future.get();
}

std::string answer_text(const std::function<void(lumora::host::Invoke)>& run, const std::string& name,
                        const Fixture& fixture, std::vector<std::shared_ptr<lumora::host::App>>& apps) {
  std::shared_ptr<lumora::host::App> app;
  if (fixture.with_app) {
    app = lumora::host::new_detached_app({});
    lumora::host::manage_state(*app, std::make_shared<lumora::update::UpdateDownload>());
    lumora::host::manage_state(*app, std::make_shared<lumora::tolvar::CatalogueDownload>());
    apps.push_back(app);  // a task may still hold it after answering
  }
  return answer_text_of(run, name, fixture.args, fixture.window, app.get());
}

// Each name reaches its own body: through the dispatcher it answers as the
// body does when called directly, on calls that tell the bodies apart. Runs
// in an application with real windows, one of them the own panel page.
void check_routes(lumora::host::App& app) {
  using lumora::host::WindowDesc;
  WindowDesc own = lumora::host::new_window_builder("main", lumora::commands::DEFAULT_PANEL_URL);
  own.visible = false;
  auto own_window = lumora::host::build_window(app, own);
  ASSERT_TRUE(own_window) << own_window.error();
  WindowDesc other = lumora::host::new_window_builder("private-probe", lumora::commands::DEFAULT_PANEL_URL);
  other.visible = false;
  auto other_window = lumora::host::build_window(app, other);
  ASSERT_TRUE(other_window) << other_window.error();

  const Json every_key = {
      {"text", "probe"},   {"lang", "en"},         {"rate", 1},          {"filename", "probe.exe"},
      {"total", 3},        {"data", "AAAA"},       {"url", "https://elsewhere.test/x"},
      {"op", "probe"},     {"width", 900},         {"height", 700},      {"label", "probe"},
      {"title", "probe"},  {"access", "a"},        {"ticket", "t"},      {"kind", "probe"},
      {"path", "/nonexistent/probe"},              {"password", "probe"},
  };
  const Fixture fixtures[] = {
      {"no window, no application", {}, false, Json::object()},
      {"own page, no arguments", *own_window, true, Json::object()},
      {"own page, every argument", *own_window, true, every_key},
      {"another window, every argument", *other_window, true, every_key},
  };

  std::vector<std::shared_ptr<lumora::host::App>> apps;
  std::vector<std::vector<std::string>> prints;
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    std::vector<std::string> print;
    for (const Fixture& fixture : fixtures) {
      SCOPED_TRACE(fixture.what);
      std::string routed = answer_text(
          [](lumora::host::Invoke call) { EXPECT_TRUE(lumora::shell::dispatch_page_command(std::move(call))); },
          route.name, fixture, apps);
      EXPECT_EQ(routed, answer_text(route.body, route.name, fixture, apps));
      // Some answers quote the command's name; under one name for all, only
      // the bodies differ.
      print.push_back(answer_text(route.body, "probe", fixture, apps));
    }
    prints.push_back(print);
  }
  // The calls above would show any two bodies swapped, except the alike ones.
  for (std::size_t i = 0; i < std::size(routes); ++i) {
    for (std::size_t j = i + 1; j < std::size(routes); ++j) {
      if (alike(routes[i].name, routes[j].name)) continue;
      EXPECT_NE(prints[i], prints[j]) << routes[i].name << " and " << routes[j].name << " answer alike: "
                                      << ::testing::PrintToString(prints[i]);
    }
  }
}

TEST_F(DispatchTest, EachNameReachesItsOwnBody) {
  // A fresh process: a child forked after this one has run programs would
  // inherit GLib's child watch without its thread, and never see one end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Speech is there, so tts_available says true where the switched-off
  // sign-in commands say false.
  for (const char* name : {"which", "spd-say"}) {
    fs::path fake = dir_ / "bin" / name;
    std::FILE* file = std::fopen(fake.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("#!/bin/sh\nexit 0\n", file);
    std::fclose(file);
    fs::permissions(fake, fs::perms::owner_all);
  }
  expect_checks_pass_in_app("dispatch", dir_, check_routes);
}

// The guarded commands judge the address captured with the call, the one the
// permission check read, not the address the window has when the body runs:
// a page on a granted origin that is not the panel may send and at once
// navigate to the panel (or the other way round).
void check_guard_reads_the_call(lumora::host::App& app) {
  using lumora::host::Invoke;
  const std::string panel = lumora::commands::DEFAULT_PANEL_URL;
  const std::string granted = "https://orbin.pelko.test/app/lumora?x=[1]#/r|2";
  auto main = lumora::host::build_window(app, [&] {
    auto desc = lumora::host::new_window_builder("main", panel);
    desc.visible = false;
    return desc;
  }());
  ASSERT_TRUE(main) << main.error();
  struct Guarded {
    const char* name;
    Json args;
    std::string refusal;
    std::string passed;  // the answer past the guard; empty: not tried
  };
  const Guarded guarded[] = {
      {"pelko_gate_open", Json::object(), "error gate: not the application's own page", "value null"},
      {"pelko_gate_show", Json::object(), "error gate: not the application's own page", "value null"},
      {"pelko_app_ready", Json::object(), "error ready: not the application's own page", "value null"},
      {"pelko_signin_state", Json::object(), "error no", "value {\"signed_in\":false}"},
      {"pelko_signin_mint", {{"access", "a"}}, "error no", "value false"},
      {"pelko_signin_share", {{"ticket", "t"}}, "error no", "value false"},
      {"pelko_signin_forget_here", Json::object(), "error no", ""},
  };
  auto answer = [&](const Guarded& g, const std::string& sent_from) {
    return answer_text_of([&](Invoke call) {
      call.page_url = sent_from;
      EXPECT_TRUE(lumora::shell::dispatch_page_command(std::move(call)));
    }, g.name, g.args, *main, &app);
  };
  // The window is on the panel; the calls were sent from elsewhere.
  for (const Guarded& g : guarded) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(answer(g, granted), g.refusal);
    EXPECT_EQ(answer(g, "https://u:p@orbin.pelko.test/"), g.refusal);
  }
  // The window has gone elsewhere; the calls were sent from the panel.
  ASSERT_TRUE(lumora::host::navigate_page(*main, granted));
  auto now = lumora::host::page_url(*main);
  ASSERT_TRUE(now && *now != panel) << "the window did not leave the panel";
  for (const Guarded& g : guarded) {
    if (g.passed.empty()) continue;
    SCOPED_TRACE(g.name);
    EXPECT_EQ(answer(g, panel + "#/rooms|2"), g.passed);
    EXPECT_EQ(answer(g, "https://u@app.pelko.test/app/lumora"), g.passed);
  }
}

TEST_F(DispatchTest, GuardedCommandsJudgeTheAddressOfTheCall) {
  expect_checks_pass_in_app("guard", dir_, check_guard_reads_the_call);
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
