// Locales for tests that must hold in the user's locale, not only in "C":
// each one is compiled with localedef into a folder owned by this test
// process (LOCPATH points there; the machine may have no locales installed),
// and ScopedLocale switches the whole process to it for one scope. A locale
// that cannot be built or switched to fails the test; it is never skipped.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumora::testing {

// The locales where lower-casing and number forms differ from "C".
inline const std::vector<std::string>& user_locales() {
  static const std::vector<std::string> names = {"C", "tr_TR.UTF-8", "az_AZ.UTF-8", "lt_LT.UTF-8",
                                                 "fa_IR.UTF-8"};
  return names;
}

// A readable test-case name for a locale ("tr_TR.UTF-8" -> "tr_TR").
inline std::string locale_case_name(const std::string& locale) {
  return locale.substr(0, locale.find('.'));
}

namespace internal {

// The temporary folder as the process started with it: tests change TMPDIR to
// sandboxes that end before the process does.
inline const std::filesystem::path initial_temp_folder = [] {
  const char* tmp = std::getenv("TMPDIR");
  return std::filesystem::path(tmp && *tmp ? tmp : "/tmp");
}();

class LocaleFolder {
 public:
  static LocaleFolder& get() {
    static LocaleFolder folder;
    return folder;
  }
  LocaleFolder(const LocaleFolder&) = delete;
  LocaleFolder& operator=(const LocaleFolder&) = delete;

  // Compiles "ll_CC.UTF-8" once; the empty text when that worked, else why not.
  std::string build(const std::string& locale) {
    std::lock_guard lock(mutex_);
    if (auto done = built_.find(locale); done != built_.end()) return done->second;
    std::string problem = compile(locale);
    built_[locale] = problem;
    return problem;
  }

  const std::filesystem::path& path() const { return root_; }

 private:
  LocaleFolder() {
    std::string pattern = (initial_temp_folder / "lumora-locales-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~LocaleFolder() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  std::string compile(const std::string& locale) const {
    if (root_.empty()) return "no folder for the locales";
    const std::string source = locale.substr(0, locale.find('.'));
    const std::string charmap = locale.find(".UTF-8") != std::string::npos ? "UTF-8" : "";
    if (charmap.empty()) return "only UTF-8 locales are built: " + locale;
    if (!std::filesystem::exists("/usr/share/i18n/locales/" + source)) {
      return "no locale source /usr/share/i18n/locales/" + source + " (package locales)";
    }
    const std::string out = (root_ / locale).string();
    // localedef warns about some stock sources; the locale is still made.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"localedef", "-i", source, "-f", charmap, out};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, "localedef", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return "could not run localedef";
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return "could not wait for localedef";
    if (!std::filesystem::exists(root_ / locale / "LC_CTYPE")) {
      return "localedef made no " + locale + " (status " + std::to_string(status) + ")";
    }
    return "";
  }

  std::mutex mutex_;
  std::map<std::string, std::string> built_;
  std::filesystem::path root_;
};

}  // namespace internal

// The process runs in `locale` (all categories) until the end of the scope.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& locale) {
    if (const char* old = std::setlocale(LC_ALL, nullptr)) old_ = old;
    if (const char* path = std::getenv("LOCPATH")) old_path_ = path;
    if (locale != "C" && locale != "POSIX") {
      const std::string problem = internal::LocaleFolder::get().build(locale);
      if (!problem.empty()) {
        ADD_FAILURE() << "locale " << locale << ": " << problem;
        return;
      }
      ::setenv("LOCPATH", internal::LocaleFolder::get().path().c_str(), 1);
    }
    if (std::setlocale(LC_ALL, locale.c_str()) == nullptr) {
      ADD_FAILURE() << "setlocale(LC_ALL, \"" << locale << "\") failed";
      return;
    }
    active_ = true;
  }
  ~ScopedLocale() {
    if (old_) std::setlocale(LC_ALL, old_->c_str());
    if (old_path_) ::setenv("LOCPATH", old_path_->c_str(), 1);
    else ::unsetenv("LOCPATH");
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  bool active() const { return active_; }

 private:
  std::optional<std::string> old_;
  std::optional<std::string> old_path_;
  bool active_ = false;
};

}  // namespace lumora::testing
