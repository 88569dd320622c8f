// A child process that the test stops right before a chosen system call, as
// a process stalls (a debugger, heavy swapping, a stopped session) at that
// very point, and lets go later. The child runs under the test's trace
// (ptrace) from its start until that call; after that it runs free.
#pragma once

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/shared-signin/support.h"

namespace lumora::test {

class StalledChild {
 public:
  StalledChild(const ChildSpec& spec, const fs::path& out, const fs::path& err) {
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) exec_child(spec, out, err, [] { ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); });
    int status = 0;
    // The exec stops the child with SIGTRAP; from here on each system call stops it.
    if (::waitpid(m_pid, &status, 0) != m_pid) throw std::runtime_error("waitpid failed");
    if (!WIFSTOPPED(status)) {
      // No tracing allowed here: the child ran on to its end.
      m_traced = false;
      m_status = status;
      m_can_trace = false;
      return;
    }
    ::ptrace(PTRACE_SETOPTIONS, m_pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  }
  ~StalledChild() {
    if (m_traced) let_go();
  }
  StalledChild(const StalledChild&) = delete;
  StalledChild& operator=(const StalledChild&) = delete;

  // Runs the child on until it is about to rename, link or delete an entry
  // called `name` (the last part of either path); true when it stands
  // stopped there, false when it ended first.
  bool run_to_name_change(const std::string& name) {
    if (!m_traced) return false;
    int pending = 0;
    for (;;) {
      if (::ptrace(PTRACE_SYSCALL, m_pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pending))) != 0) {
        return false;
      }
      pending = 0;
      int status = 0;
      if (::waitpid(m_pid, &status, __WALL) != m_pid) return false;
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        m_traced = false;
        m_status = status;
        return false;
      }
      if (!WIFSTOPPED(status)) continue;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        pending = WSTOPSIG(status);  // a signal of its own: handed on
        continue;
      }
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, m_pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
      if (names(info, name)) return true;
    }
  }

  // Lets the stopped child go on, untraced.
  void let_go() {
    if (!m_traced) return;
    ::ptrace(PTRACE_DETACH, m_pid, nullptr, nullptr);
    m_traced = false;
  }

  pid_t pid() const { return m_pid; }
  bool can_trace() const { return m_can_trace; }
  // The exit code once it has ended (-1 by a signal).
  int wait(std::chrono::seconds deadline) {
    let_go();
    if (m_status) return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1;
    return wait_child(m_pid, deadline);
  }

 private:
  std::string text_at(unsigned long long address) const {
    const int mem = ::open(("/proc/" + std::to_string(m_pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    char c = 0;
    while (mem >= 0 && text.size() < 4096 &&
           ::pread(mem, &c, 1, static_cast<off_t>(address + text.size())) == 1 && c != '\0') {
      text += c;
    }
    if (mem >= 0) ::close(mem);
    return text;
  }

  bool names(const __ptrace_syscall_info& info, const std::string& name) const {
    const auto is = [&](unsigned long long address) {
      const std::string path = text_at(address);
      return path == name || path.ends_with("/" + name);
    };
    const auto nr = static_cast<long>(info.entry.nr);
    const auto& a = info.entry.args;
    if (nr == SYS_unlinkat) return is(a[1]);
    if (nr == SYS_renameat || nr == SYS_renameat2 || nr == SYS_linkat) return is(a[1]) || is(a[3]);
#ifdef SYS_unlink
    if (nr == SYS_unlink) return is(a[0]);
    if (nr == SYS_rename || nr == SYS_link) return is(a[0]) || is(a[1]);
#endif
    return false;
  }

  pid_t m_pid = -1;
  bool m_traced = true;
  bool m_can_trace = true;
  std::optional<int> m_status;
};

}  // namespace lumora::test
