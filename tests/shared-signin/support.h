// Test fixtures of the shared sign-in: temporary folders, child processes
// with captured output, the local HTTPS test service, and throw-away
// credential entries in the session's keyring.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared-signin/src/net/http_client.h"
#include "shared-signin/src/net/signin_settings.h"

namespace lumora::test {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Makes a file's times `age` old, as a lock left by a dead holder would be.
inline void set_age(const fs::path& file, std::chrono::seconds age) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= age.count();
  const timespec times[2] = {now, now};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lumora-signin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }
  fs::path operator/(const std::string& name) const { return m_path / name; }

 private:
  fs::path m_path;
};

struct ChildResult {
  int exit_code = -1;  // -1: ended by a signal or killed at the deadline
  std::string out;
  std::string err;
};

struct ChildSpec {
  std::vector<std::string> argv;
  std::map<std::string, std::string> set_env;
  std::vector<std::string> unset_env;
  std::chrono::seconds deadline{60};
};

// In a forked child: its environment and output as spec and the files say,
// then the program. before_exec runs last, just before it.
[[noreturn]] inline void exec_child(const ChildSpec& spec, const fs::path& out, const fs::path& err,
                                    void (*before_exec)() = nullptr) {
  for (const auto& name : spec.unset_env) ::unsetenv(name.c_str());
  for (const auto& [name, value] : spec.set_env) ::setenv(name.c_str(), value.c_str(), 1);
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int in = ::open("/dev/null", O_RDONLY);
  ::dup2(in, 0), ::dup2(o, 1), ::dup2(e, 2);
  std::vector<char*> args;
  for (const auto& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (before_exec) before_exec();
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Starts a child without waiting; its output goes to the given files.
inline pid_t start_child(const ChildSpec& spec, const fs::path& out, const fs::path& err) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(spec, out, err);
  return pid;
}

inline int wait_child(pid_t pid, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline ChildResult run_child(const ChildSpec& spec) {
  TempDir dir;
  const pid_t pid = start_child(spec, dir / "out", dir / "err");
  ChildResult result;
  result.exit_code = wait_child(pid, spec.deadline);
  result.out = read_file(dir / "out");
  result.err = read_file(dir / "err");
  return result;
}

inline std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// The local HTTPS service of tests/support, on 127.0.0.1 with a test CA.
class TestService {
 public:
  TestService() {
    const fs::path support = fs::path(LUMORA_SOURCE_DIR) / "tests" / "support";
    const ChildResult made = run_child({{"bash", (support / "make_cert.sh").string(), (m_dir / "certs").string()}});
    if (made.exit_code != 0) throw std::runtime_error("make_cert.sh failed: " + made.err);
    set_state(json::object());
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(pipe_fds[1], 1);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      const std::string script = (support / "pelko_service.py").string();
      const std::string cert = (m_dir / "certs" / "server.pem").string();
      const std::string key = (m_dir / "certs" / "server.key").string();
      const std::string state = state_path().string();
      const std::string log = log_path().string();
      const std::string port = std::to_string(m_port_wanted);
      ::execlp("python3", "python3", script.c_str(), "--port", port.c_str(), "--cert", cert.c_str(),
               "--key", key.c_str(), "--state", state.c_str(), "--log", log.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string line;
    pollfd waiting{pipe_fds[0], POLLIN, 0};
    char c;
    while (::poll(&waiting, 1, 20000) > 0 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipe_fds[0]);
    if (!line.starts_with("port ")) throw std::runtime_error("test service did not start");
    m_port = std::stoi(line.substr(5));
  }
  ~TestService() {
    ::kill(m_pid, SIGTERM);
    int status;
    ::waitpid(m_pid, &status, 0);
  }
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  int port() const { return m_port; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }
  fs::path ca_file() const { return m_dir / "certs" / "ca.pem"; }
  fs::path state_path() const { return m_dir / "state.json"; }
  fs::path log_path() const { return m_dir / "requests.jsonl"; }

  shared_signin::SigninHttpClient client() const {
    shared_signin::SigninHttpClient c;
    c.origin = origin();
    c.ca_file = ca_file().string();
    return c;
  }

  // Written whole and renamed, so the service never reads half a file.
  void set_state(const json& state) const {
    const fs::path tmp = m_dir / "state.json.tmp";
    write_file(tmp, state.dump());
    fs::rename(tmp, state_path());
  }
  json state() const { return json::parse(read_file(state_path())); }

  std::vector<json> requests() const {
    std::vector<json> lines;
    std::istringstream in(read_file(log_path()));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(json::parse(line));
    }
    return lines;
  }
  std::vector<json> requests_to(const std::string& path) const {
    std::vector<json> found;
    for (auto& r : requests()) {
      if (r["path"] == path) found.push_back(r);
    }
    return found;
  }

 private:
  TempDir m_dir;
  int m_port_wanted = 0;
  int m_port = 0;
  pid_t m_pid = -1;
};

// A refresh token that the service accepts, for user_id.
inline std::string add_refresh_token(const TestService& service, const std::string& user_id,
                                     const std::string& token) {
  json state = service.state();
  state["refresh_tokens"][token] = user_id;
  service.set_state(state);
  return token;
}

inline bool have_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

#define LUMORA_REQUIRE_KEYRING()                                                        \
  do {                                                                                  \
    if (!::lumora::test::have_session_bus())                                            \
      GTEST_SKIP() << "needs a D-Bus session with a keyring: run under tests/session.sh"; \
  } while (0)

// A credential service name of this test alone, so tests running at once in
// one keyring never meet.
inline std::string unique_credential_service() {
  static std::atomic<int> counter{0};
  return "io.pelko.test." + std::to_string(::getpid()) + "." + std::to_string(counter++) +
         ".desktop.signin";
}

// Points the sign-in settings of this process at the service and an entry of
// the test's own.
inline void use_test_settings(const TestService* service, const std::string& credential_service) {
  shared_signin::SigninSettings settings = shared_signin::default_signin_settings();
  if (service != nullptr) {
    settings.service_origin = service->origin();
    settings.ca_file = service->ca_file().string();
  }
  settings.credential_service = credential_service;
  shared_signin::set_signin_settings(settings);
}

// secret-tool, run as another client of the same keyring.
inline std::optional<std::string> keyring_lookup(const std::string& service) {
  const ChildResult r = run_child({{"secret-tool", "lookup", "service", service, "username", "shared"}});
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

inline void keyring_store(const std::string& service, const std::string& secret) {
  TempDir dir;
  write_file(dir / "secret", secret);
  const ChildResult r = run_child(
      {{"bash", "-c", "secret-tool store --label=test service \"$1\" username shared < \"$2\"", "store",
        service, (dir / "secret").string()}});
  if (r.exit_code != 0) throw std::runtime_error("secret-tool store failed: " + r.err);
}

// Runs command inside a fresh D-Bus session and keyring without a display, so
// an unlock prompt can only fail. Used for the locked-keyring drills.
inline ChildSpec in_private_session(std::vector<std::string> command) {
  std::vector<std::string> argv = {"dbus-run-session", "--", "bash",
                                   (fs::path(LUMORA_SOURCE_DIR) / "tests" / "session.sh").string()};
  argv.insert(argv.end(), command.begin(), command.end());
  ChildSpec spec;
  spec.argv = std::move(argv);
  spec.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  return spec;
}

// Locks the default collection of the current session (the keyring keeps its items).
inline const char* kLockDefaultCollection =
    "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
    "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/aliases/default']\" >/dev/null";

}  // namespace lumora::test
