// Shared by the download and install tests: a private temporary tree that
// TMPDIR points at, fake programs first on PATH that record their argv, and
// command bodies called the way the dispatcher calls them.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/testing.h"
#include "src/commands/body.h"

namespace lumora::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A folder of the test's own, with TMPDIR inside it and a bin folder of fake
// programs first on PATH; removed at the end.
class DownloadSandbox {
 public:
  DownloadSandbox()
      : root_(make_root()),
        tmp_env_("TMPDIR", (root_ / "tmp").string()),
        path_env_("PATH", (root_ / "bin").string() + ":/usr/bin:/bin") {
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "rec");
  }
  ~DownloadSandbox() {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  DownloadSandbox(const DownloadSandbox&) = delete;
  DownloadSandbox& operator=(const DownloadSandbox&) = delete;

  const fs::path& root() const { return root_; }
  fs::path tmp() const { return root_ / "tmp"; }

  // A program on PATH that records its argv (NUL-separated), prints `out`
  // and exits with `code`; `body` runs before the exit.
  void fake_program(const std::string& name, int code, const std::string& out = "",
                    const std::string& body = "") {
    const fs::path out_file = root_ / "rec" / (name + ".out");
    write_file(out_file, out);
    const fs::path script = root_ / "bin" / name;
    write_file(script, "#!/bin/sh\n"
                       "printf '%s\\0' \"$@\" > '" + argv_file(name).string() + ".part'\n"
                       "mv '" + argv_file(name).string() + ".part' '" + argv_file(name).string() + "'\n" +
                       body + "\ncat '" + out_file.string() + "'\nexit " + std::to_string(code) + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  void remove_program(const std::string& name) { fs::remove(root_ / "bin" / name); }

  bool ran(const std::string& name) const { return fs::exists(argv_file(name)); }

  std::vector<std::string> argv(const std::string& name) const {
    std::vector<std::string> args;
    const std::string text = read_file(argv_file(name));
    std::size_t start = 0;
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', start)) {
      args.push_back(text.substr(start, at - start));
      start = at + 1;
    }
    return args;
  }

  // Waits (bounded) until the fake program has started.
  bool wait_until_ran(const std::string& name) const {
    for (int i = 0; i < 400 && !ran(name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return ran(name);
  }

  fs::path argv_file(const std::string& name) const { return root_ / "rec" / (name + ".argv"); }

 private:
  static fs::path make_root() {
    std::string pattern = (fs::temp_directory_path() / "lumora-dl-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  fs::path root_;
  ScopedEnv tmp_env_;
  ScopedEnv path_env_;
};

// Lowers the file size limit for one scope, with SIGXFSZ ignored so that a
// write past it fails with EFBIG instead of ending the process. The program
// ignores SIGXFSZ in main, which a test binary does not run: this stands in
// for that line only. The end-to-end tests run the program itself under a
// limit, with SIGXFSZ as a shell leaves it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// Calls a command body as the dispatcher would and gives its one answer
// (a task body gives it later, from another thread).
inline host::Result<Json> call_body(commands::Body body, const std::string& command, Json args,
                                    host::App* app) {
  auto answers = host::answers_when_done(body, command, std::move(args), {}, app);
  EXPECT_EQ(answers.size(), 1u) << command << " must answer exactly once";
  if (answers.empty()) return host::fail("no answer");
  return answers.front();
}

// Calls made as a page makes them when it does not wait for each answer:
// every body is called on this thread, one after another, and the answers
// are kept in the order they arrive.
class CallsInFlight {
 public:
  explicit CallsInFlight(host::App* app) : app_(app) {}

  // Calls the body and returns at once; the call's number is its place.
  std::size_t call(commands::Body body, const std::string& command, Json args) {
    const std::size_t number = made_++;
    auto shared = shared_;
    body(host::make_invoke(command, std::move(args), [shared, number](host::Result<Json> answer) {
      std::lock_guard lock(shared->mutex);
      shared->got.emplace_back(number, answer ? "value " + answer->dump() : "error " + answer.error());
      shared->changed.notify_all();
    }, {}, app_));
    return number;
  }

  std::size_t answered() {
    std::lock_guard lock(shared_->mutex);
    return shared_->got.size();
  }

  // Every call's answer as (number, text) in arrival order, once all came
  // (bounded wait).
  std::vector<std::pair<std::size_t, std::string>> all() {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return shared_->got.size() >= made_; });
    return shared_->got;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::size_t, std::string>> got;
  };
  host::App* app_;
  std::size_t made_ = 0;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Standard base64, for building chunk texts.
inline std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out += rest == 2 ? std::string(1, alphabet[(v >> 6) & 63]) + "=" : "==";
  }
  return out;
}

}  // namespace lumora::testing
