// The speech commands against fake "which" and "spd-say" programs that record
// their argv.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/testing.h"
#include "src/speech/speech_commands.h"
#include "src/speech/speech_rules.h"

namespace {

namespace fs = std::filesystem;
using lumora::Json;
using lumora::host::Result;
using Argv = std::vector<std::string>;

// One call, and its one answer, which comes from the speech commands' thread.
Result<Json> call(lumora::commands::Body body, Json args = Json::object()) {
  auto answers = lumora::host::answers_when_done([body](lumora::host::Invoke c) { body(std::move(c)); },
                                                 "speech", std::move(args));
  EXPECT_EQ(answers.size(), 1u);
  // `front()` on an empty vector is undefined, so a missing answer becomes an error the calling
  // test can still compare.
  return answers.empty() ? lumora::host::fail("no answer") : answers.front();
}

// Calls made at once, and the order their answers come in, among themselves
// and with what the calling thread notes in between.
class Answers {
 public:
  // Names must differ within one object: `got_` keeps one result per name, so a repeated name
  // would leave it short of `expected_` and `order()` would wait out its minute. The callback
  // holds `this`, so the object has to live until the answers are in.
  void start(const std::string& name, lumora::commands::Body body, Json args = Json::object()) {
    ++expected_;
    body(lumora::host::make_invoke("speech", std::move(args), [this, name](Result<Json> value) {
      std::lock_guard lock(mutex_);
      order_.push_back(name);
      got_.emplace(name, std::move(value));
      changed_.notify_all();
    }));
  }
  void note(const std::string& name) {
    std::lock_guard lock(mutex_);
    // A note goes into `order_` but not into `got_`, so it is never counted as an answer: 200
    // calls and one note give an order of 201 entries.
    order_.push_back(name);
  }
  // Waits for every answer (a minute at most); gives the order of all.
  std::vector<std::string> order() {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so answers that came earlier are not missed. After
    // a timeout the order so far is returned, and the caller's comparison fails instead of the
    // test hanging.
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return got_.size() == expected_; });
    return order_;
  }
  Result<Json> answer(const std::string& name) {
    // This waits before the lock is taken, because `order()` locks the same mutex and a
    // `std::mutex` cannot be locked twice by one thread.
    order();
    std::lock_guard lock(mutex_);
    auto it = got_.find(name);
    return it == got_.end() ? lumora::host::fail("no answer") : it->second;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> order_;
  std::map<std::string, Result<Json>> got_;
  std::size_t expected_ = 0;
};

// PATH holds nothing but the test's own `bin` folder, so a lookup through it meets only the fakes.
// That is also why the fake scripts name `/bin/sleep` and `/bin/cat` by full path.
class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lumora-speech-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "cwd");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    old_cwd_ = fs::current_path();
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // The working directory is put back before the folder is removed, since a test may have moved
    // into `cwd` inside it.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  // A program that appends its name and argv to `log` as one record
  // (fields split by 0x1f, records by 0x1e, so any text survives), then exits.
  // The record goes out in one write, so fakes running at once never mix.
  void fake(const fs::path& folder, const std::string& name, const fs::path& log,
            const std::string& then = "exit 0", const std::string& before = "") {
    // `before` runs ahead of the record and `then` after it, so a program that hangs in `then` is
    // already in the log, while one that is slow in `before` appears only when that is done. A
    // call `spd-say -C` is written as `spd-say`, 0x1f, `-C`, 0x1e. The closing 0x1e also protects
    // a text ending in a newline, because `$(...)` strips trailing newlines only at the very end.
    fs::path p = folder / name;
    std::ofstream(p) << "#!/bin/sh\n"
                     << before << "\n"
                     << "r=\"$(printf '%s' '" << name << "'; for a in \"$@\"; do printf '\\037%s' \"$a\"; done;"
                     << " printf '\\036')\"\nprintf '%s' \"$r\" >> '" << log.string() << "'\n"
                     << then << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  // "which" that finds spd-say exactly when it lies beside it.
  void install_which() { fake(dir_ / "bin", "which", log(), "[ -x \"${0%/*}/$1\" ]"); }
  void install_spd_say() { fake(dir_ / "bin", "spd-say", log()); }
  // Both fakes append to this one file, so it shows the order of calls across the two programs.
  fs::path log() const { return dir_ / "argv.log"; }

  // A file that does not exist gives an empty list, and a tail without its closing 0x1e is left
  // out.
  static std::vector<Argv> records(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<Argv> out;
    std::string text = all.str();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\x1e', start)) != std::string::npos; start = end + 1) {
      Argv argv;
      std::string record = text.substr(start, end - start);
      std::size_t from = 0;
      for (std::size_t at; (at = record.find('\x1f', from)) != std::string::npos; from = at + 1) {
        argv.push_back(record.substr(from, at - from));
      }
      // The last field has no 0x1f after it, so it is added here. Empty fields are kept: an empty
      // language stays visible as "" between `-l` and `--`.
      argv.push_back(record.substr(from));
      out.push_back(std::move(argv));
    }
    return out;
  }
  // The speaking child is not waited for: wait until it has written its record.
  std::vector<Argv> records_once(std::size_t count) const {
    // This gives up after about ten seconds and returns what is there, so a missing record shows
    // up as a failed comparison.
    for (int i = 0; i < 1000 && records(log()).size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return records(log());
  }

  fs::path dir_;
  std::string old_path_;
  fs::path old_cwd_;
};

const Argv which_call{"which", "spd-say"};
const Argv cancel_call{"spd-say", "-C"};

TEST(SpeechRules, RatePercent) {
  // The percent is the distance from 1.0 times 100, rounded and held between -90 and 100. 1.125
  // gives 12.5 and becomes 13, 0.875 gives -12.5 and becomes -13, so halves round away from zero.
  // The huge rates check that the limits hold far outside the range of an int.
  const struct {
    float rate;
    const char* percent;
  } cases[] = {{1.0f, "0"},    {0.5f, "-50"}, {1.5f, "50"},    {2.0f, "100"},   {3.0f, "100"},
               {0.0f, "-90"},  {-4.0f, "-90"}, {0.1f, "-90"},  {0.05f, "-90"},  {1.125f, "13"},
               {0.875f, "-13"}, {1.004f, "0"}, {1e30f, "100"}, {-1e30f, "-90"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(lumora::speech::speech_rate_percent(c.rate), c.percent);
  }
}

TEST(SpeechRules, LanguagePrefix) {
  // The prefix ends at the first `-` or `_`, whichever comes first, so `zh-Hant_TW` gives `zh` and
  // a leading separator gives an empty prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"fa-IR", "fa"}, {"pt_BR", "pt"}, {"de", "de"},   {"", ""},
      {"-IR", ""},     {"_x", ""},      {"zh-Hant_TW", "zh"}, {"en_US-x", "en"}};
  for (const auto& [lang, prefix] : cases) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(lumora::speech::speech_language_prefix(lang), prefix);
  }
}

TEST_F(SpeechTest, SpeakCancelsThenSpeaksWithRateLanguageAndText) {
  install_which();
  install_spd_say();
  const std::string persian = "\u0633\u0644\u0627\u0645";
  // A missing or null language leaves `-l` out, but an empty one, or one with an empty prefix such
  // as `-x`, still passes `-l` with an empty argument. A missing or null rate counts as normal
  // speed, whereas a rate of 0 is a real value and gives -90.
  const struct {
    Json args;
    Argv speak;
  } cases[] = {
      {{{"text", "hello"}, {"lang", "fa-IR"}, {"rate", 1.5}},
       {"spd-say", "-r", "50", "-l", "fa", "--", "hello"}},
      {{{"text", "hi"}, {"rate", nullptr}}, {"spd-say", "-r", "0", "--", "hi"}},
      {{{"text", "hi"}, {"lang", ""}, {"rate", 0}}, {"spd-say", "-r", "-90", "-l", "", "--", "hi"}},
      {{{"text", "hi"}, {"lang", "pt_BR"}, {"rate", 2.5}}, {"spd-say", "-r", "100", "-l", "pt", "--", "hi"}},
      {{{"text", "hi"}, {"lang", nullptr}}, {"spd-say", "-r", "0", "--", "hi"}},
      // Blanks around a word are spoken; a text that looks like an option is still the text.
      {{{"text", "  two words \n"}}, {"spd-say", "-r", "0", "--", "  two words \n"}},
      {{{"text", "-C"}}, {"spd-say", "-r", "0", "--", "-C"}},
      {{{"text", "--help"}, {"lang", "-x"}}, {"spd-say", "-r", "0", "-l", "", "--", "--help"}},
      {{{"text", persian}, {"lang", "fa"}}, {"spd-say", "-r", "0", "-l", "fa", "--", persian}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The previous round waited for its third record, so no late write from it can land in the
    // fresh log.
    fs::remove(log());
    Result<Json> answer = call(lumora::speech::tts_speak, c.args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(records_once(3), (std::vector<Argv>{which_call, cancel_call, c.speak}));
  }
}

TEST_F(SpeechTest, SpeaksAtMost400ScalarValues) {
  install_which();
  install_spd_say();
  const std::string astral = "\U0001F600";  // one scalar value, four bytes
  std::string letters(401, 'a');
  std::string persian;
  for (int i = 0; i < 401; ++i) persian += "\u0634";
  std::string emoji;
  for (int i = 0; i < 401; ++i) emoji += astral;
  // The cut counts scalar values, not bytes: the Persian letter takes two bytes, so 400 of them
  // are 800, and the emoji takes four, so 400 are 1600. A text of exactly 400 must come through
  // whole.
  const std::pair<std::string, std::string> cases[] = {
      {letters, std::string(400, 'a')},
      {std::string(400, 'a'), std::string(400, 'a')},
      {persian, persian.substr(0, 800)},
      {emoji, emoji.substr(0, 1600)},
  };
  for (const auto& [text, spoken] : cases) {
    SCOPED_TRACE(text.size());
    fs::remove(log());
    ASSERT_TRUE(call(lumora::speech::tts_speak, Json{{"text", text}}));
    auto got = records_once(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].back(), spoken);
  }
}

TEST_F(SpeechTest, BlankTextRunsNothing) {
  install_which();
  install_spd_say();
  // 400 blanks and then a word: the word lies past the cut, so nothing is said.
  for (std::string text : {std::string(), std::string(" \t\r\n"), std::string(400, ' ') + "word",
                           std::string("\u00a0\u2003\u3000\u2028")}) {
    // The last text holds only non-ASCII blanks (no-break space, em space, ideographic space, line
    // separator), which must count as blank too.
    SCOPED_TRACE(text.size());
    fs::remove(log());
    Result<Json> answer = call(lumora::speech::tts_speak, Json{{"text", text}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(records(log()), std::vector<Argv>{which_call});  // not even the cancel
  }
}

TEST_F(SpeechTest, ArgumentErrorsComeFirstInOrder) {
  // No speech program at all: argument errors still come before "no tts backend".
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "text"},
      {{{"text", 5}, {"lang", 5}, {"rate", "x"}}, "text"},
      {{{"text", "hi"}, {"lang", 5}, {"rate", "x"}}, "lang"},
      {{{"text", "hi"}, {"lang", "fa"}, {"rate", "fast"}}, "rate"},
      {{{"text", "hi"}, {"rate", true}}, "rate"},
      {Json::array({"hi"}), "text"},
  };
  // Where several arguments are wrong, the first of `text`, `lang`, `rate` is the one named.
  // Arguments that are not an object are reported as a missing `text`. Only the key in backticks
  // is compared, not the rest of the message.
  for (const auto& [args, key] : cases) {
    SCOPED_TRACE(args.dump());
    Result<Json> answer = call(lumora::speech::tts_speak, args);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("`" + key + "`"), std::string::npos) << answer.error();
  }
  EXPECT_EQ(call(lumora::speech::tts_speak, Json{{"text", "hi"}}).error(), "no tts backend");
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(SpeechTest, WithoutSpeechProgram) {
  install_which();  // finds nothing: no spd-say beside it
  EXPECT_EQ(call(lumora::speech::tts_speak, Json{{"text", "hi"}}).error(), "no tts backend");
  EXPECT_EQ(call(lumora::speech::tts_stop).value(), Json(nullptr));
  // Each command looked the program up for itself, and neither went on to call `spd-say`.
  EXPECT_EQ(records(log()), (std::vector<Argv>{which_call, which_call}));
}

TEST_F(SpeechTest, StopCancelsWhenFound) {
  install_which();
  install_spd_say();
  EXPECT_EQ(call(lumora::speech::tts_stop).value(), Json(nullptr));
  // The log is read without waiting, so the cancel must have finished before the stop command
  // answers.
  EXPECT_EQ(records(log()), (std::vector<Argv>{which_call, cancel_call}));
  // A failing cancel is not reported.
  fake(dir_ / "bin", "spd-say", log(), "exit 7");
  EXPECT_EQ(call(lumora::speech::tts_stop).value(), Json(nullptr));
}

// "which" runs with the shell's own standard input, as the cancel does.
TEST_F(SpeechTest, LookupInheritsStandardInput) {
  // This `which` first copies its standard input to a file and then does the usual check, so the
  // file shows what input it was given.
  fake(dir_ / "bin", "which", log(), "/bin/cat > '" + (dir_ / "stdin.log").string() + "'; [ -x \"${0%/*}/$1\" ]");
  install_spd_say();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The 15 bytes fit into the pipe's buffer, so the write does not block with nobody reading yet.
  // The write end is closed next because `cat` ends only when no writer is left.
  ASSERT_EQ(::write(fds[1], "from the shell\n", 15), 15);
  ::close(fds[1]);
  // Descriptor 0 belongs to the whole process, so the old one is saved here and put back right
  // after the call.
  int saved = ::dup(0);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
  Result<Json> answer = call(lumora::speech::tts_stop);
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(answer.value(), Json(nullptr));
  std::ifstream in(dir_ / "stdin.log");
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "from the shell\n");
  EXPECT_EQ(records(log()), (std::vector<Argv>{which_call, cancel_call}));
}

// The only test that calls tts_available: its probe is kept for the process.
TEST_F(SpeechTest, AvailabilityIsProbedOnce) {
  install_which();
  EXPECT_EQ(call(lumora::speech::tts_available).value(), Json(false));
  install_spd_say();
  // The first answer stands even though the program is there now, and the single `which` record
  // below confirms that no second lookup ran.
  EXPECT_EQ(call(lumora::speech::tts_available).value(), Json(false));
  EXPECT_EQ(records(log()), std::vector<Argv>{which_call});
  // tts_speak looks again and finds the program installed since.
  ASSERT_TRUE(call(lumora::speech::tts_speak, Json{{"text", "hi"}}));
  // One record comes from the probe, and three from the speak: lookup, cancel and speech.
  EXPECT_EQ(records_once(4).size(), 4u);
}

TEST_F(SpeechTest, ProgramsInTheWorkingDirectoryNeverRun) {
  // The planted programs write to a log of their own, so its mere existence would show that one of
  // them ran.
  const fs::path planted = dir_ / "planted.log";
  fake(dir_ / "cwd", "which", planted);
  fake(dir_ / "cwd", "spd-say", planted);
  fs::current_path(dir_ / "cwd");
  // An empty PATH entry traditionally means the working directory, so "" and ":" name it just as
  // "." and "./" do, and "../cwd" leads back to it.
  for (const char* path : {"", ".", ":", "../cwd", "./"}) {
    SCOPED_TRACE(path);
    ::setenv("PATH", path, 1);
    EXPECT_EQ(call(lumora::speech::tts_speak, Json{{"text", "hi"}}).error(), "no tts backend");
    EXPECT_EQ(call(lumora::speech::tts_stop).value(), Json(nullptr));
  }
  // "which" says yes, but spd-say exists only in the working directory: the
  // start fails with the system's text.
  fake(dir_ / "bin", "which", log());
  ::setenv("PATH", (".:" + (dir_ / "bin").string() + ":").c_str(), 1);
  // The one absolute entry in PATH now stands between "." and an empty entry, so both a leading
  // and a trailing way into the working directory are tried.
  Result<Json> answer = call(lumora::speech::tts_speak, Json{{"text", "hi"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(planted));
}

// Zombie children of this process (state Z in /proc/<pid>/stat).
int zombie_children() {
  int count = 0;
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are not processes have no such file, and a process may end between the listing
    // and the read. Both are skipped.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself contain `)`, so the last one is the
    // true end. From `42 (a) b) Z 7` the text after it starts with `Z 7`, the state and the
    // parent.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == parent) ++count;
  }
  return count;
}

TEST_F(SpeechTest, SpeakingChildrenAreReaped) {
  install_which();
  install_spd_say();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(call(lumora::speech::tts_speak, Json{{"text", "hi"}}));
  // Five speaks leave three records each. A child that has written its record may not have exited
  // or been reaped yet, hence the polling below.
  ASSERT_EQ(records_once(15).size(), 15u);
  int zombies = zombie_children();
  for (int i = 0; i < 1000 && zombies > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    zombies = zombie_children();
  }
  EXPECT_EQ(zombies, 0);
}

// A speech program that hangs is ended after a while; meanwhile the calling
// thread goes on, and the speech commands keep their order.
TEST_F(SpeechTest, HangingOrSlowProgramsHoldOnlyTheSpeechCommands) {
  const std::string pids = (dir_ / "pids").string();
  // `exec` keeps the process id, so the number noted by the shell is that of the hanging `sleep`.
  // Two such programs in a row would outlast the minute `order()` waits, so they have to be ended
  // early.
  const std::string hang = "echo $$ >> '" + pids + "'; exec /bin/sleep 60";
  const struct {
    std::string name;
    std::string which_then, spd_before, spd_then;
    Result<Json> speak;
    std::vector<Argv> calls;
    // The number of programs that hang in the case. It stays 0 where the cancel is merely slow and
    // must be allowed to finish.
    std::size_t hung = 0;
  } cases[] = {
      {"which hangs", hang, "", "exit 0", lumora::host::fail("no tts backend"), {which_call, which_call}, 2},
      {"cancel hangs", "[ -x \"${0%/*}/$1\" ]", "", "[ \"$1\" = -C ] && { " + hang + "; }; exit 0", Json(nullptr),
       {which_call, cancel_call, which_call, cancel_call, {"spd-say", "-r", "0", "--", "after"}}, 2},
      // The cancel notes itself only once it is done: the speech comes after it.
      {"cancel is slow", "[ -x \"${0%/*}/$1\" ]", "[ \"$1\" = -C ] && /bin/sleep 1", "exit 0", Json(nullptr),
       {which_call, cancel_call, which_call, cancel_call, {"spd-say", "-r", "0", "--", "after"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log());
    fs::remove(pids);
    fake(dir_ / "bin", "which", log(), c.which_then);
    fake(dir_ / "bin", "spd-say", log(), c.spd_then, c.spd_before);
    Answers answers;
    answers.start("stop", lumora::speech::tts_stop);
    // In every case the stop is held up by a hang or a one-second sleep, so this note comes first
    // unless the call itself blocks.
    answers.note("meanwhile");
    answers.start("speak", lumora::speech::tts_speak, Json{{"text", "after"}});
    // The speak is started while the stop is still busy, yet its answer must come second.
    EXPECT_EQ(answers.order(), (std::vector<std::string>{"meanwhile", "stop", "speak"}));
    EXPECT_EQ(answers.answer("stop"), Json(nullptr));
    EXPECT_EQ(answers.answer("speak"), c.speak);
    EXPECT_EQ(records_once(c.calls.size()), c.calls);
    // Each program that hung was ended and reaped before its command answered.
    std::ifstream in(pids);
    std::size_t hung = 0;
    for (int pid; in >> pid; ++hung) {
      SCOPED_TRACE(pid);
      // Signal 0 only asks whether the process exists. A zombie would still be found, so ESRCH
      // shows that the program was reaped as well as ended.
      EXPECT_EQ(::kill(pid, 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_EQ(hung, c.hung);
  }
}

TEST_F(SpeechTest, BurstOfSpeechIsAnsweredInOrder) {
  install_which();
  install_spd_say();
  constexpr int count = 200;
  Answers answers;
  for (int i = 0; i < count; ++i) {
    answers.start(std::to_string(i), lumora::speech::tts_speak, Json{{"text", "say " + std::to_string(i)}});
  }
  answers.note("meanwhile");
  std::vector<std::string> order = answers.order();
  ASSERT_EQ(order.size(), count + 1u);
  // Some answers may arrive while later calls are still being started, so the note need not be
  // first. It would be last only if all 200 answers had come before it.
  EXPECT_NE(order.back(), "meanwhile") << "the calls held the calling thread";
  // With the note taken out, position i must hold the answer named i.
  order.erase(std::find(order.begin(), order.end(), "meanwhile"));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(order[i], std::to_string(i));
    EXPECT_EQ(answers.answer(std::to_string(i)), Json(nullptr));
  }
  auto got = records_once(3 * count);
  // Speaking children are not waited for and may write their records in any order, so the cancels
  // are counted instead of comparing the whole list.
  EXPECT_EQ(std::count(got.begin(), got.end(), cancel_call), count);
  EXPECT_NE(std::find(got.begin(), got.end(), Argv{"spd-say", "-r", "0", "--", "say 199"}), got.end());
}

// A speak whose arguments could not reach the speech program fails before the
// cancel: what is being said goes on.
TEST_F(SpeechTest, UnusableArgumentsStopNothing) {
  install_which();
  install_spd_say();
  using namespace std::string_literals;
  // Linux limits a single argument to 32 pages including its closing NUL, which is 131072 bytes
  // with 4096-byte pages. `longest` characters are therefore one too many, and `longest - 1` just
  // fit.
  const std::size_t longest = 32 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // The `s` literals keep their length, so text after a NUL is not lost. The language is cut to
  // its prefix before it is checked: a NUL or extra length behind the `-` does no harm. Both NUL
  // errors name argument 4, since without a language the text follows `-r`, `0` and `--`.
  const struct {
    std::string name;
    Json args;
    std::string error;  // empty: spoken
  } cases[] = {
      {"NUL in the language", {{"text", "hi"}, {"lang", "f\0a-IR"s}}, "argument 4 of spd-say holds a NUL character"},
      {"NUL in the text", {{"text", "hi\0there"s}}, "argument 4 of spd-say holds a NUL character"},
      {"language of 1 MB", {{"text", "hi"}, {"lang", std::string(1 << 20, 'a')}}, "Argument list too long"},
      {"language just too long", {{"text", "hi"}, {"lang", std::string(longest, 'a')}}, "Argument list too long"},
      {"longest language", {{"text", "hi"}, {"lang", std::string(longest - 1, 'a') + "-IR"}}, ""},
      {"NUL after the prefix", {{"text", "hi"}, {"lang", "fa-I\0R"s}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log());
    Result<Json> answer = call(lumora::speech::tts_speak, c.args);
    if (c.error.empty()) {
      EXPECT_EQ(answer, Json(nullptr));
      EXPECT_EQ(records_once(3).size(), 3u);
    } else {
      EXPECT_EQ(answer, lumora::host::fail(c.error));
      // Only the lookup ran, so the error was found before the cancel could be sent.
      EXPECT_EQ(records(log()), std::vector<Argv>{which_call});
    }
  }
}

}  // namespace
