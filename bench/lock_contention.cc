// The device lock under contention: N processes take and release it M times
// each, and every holder proves it is alone by creating an exclusive marker
// file while it holds the lock. The baseline is the same processes taking a
// plain flock(2) lock on one file.
//
//   lock_contention [--processes N] [--takes M] [--dir FOLDER]
//
// Exits 1 when two holders ever overlapped or a take failed.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shared-signin/src/net/device_lock.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace ss = lumora::shared_signin;

// What one process sends back when it is done.
struct Tally {
  long takes = 0;
  long overlaps = 0;  // times the marker already existed while we held the lock
  long failures = 0;  // takes that failed or timed out
  long long wait_ns = 0;
  long long max_wait_ns = 0;
};

struct Outcome {
  double total_s = 0;
  Tally sum;
};

// Holds the lock as far as the marker can tell: creating it fails when
// another holder's marker is still there.
bool check_alone(const fs::path& marker) {
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  // A moment inside the hold, so an overlapping holder has a chance to see the marker.
  ::sched_yield();
  ::unlink(marker.c_str());
  return true;
}

// One way of taking the lock: runs `held` while holding it; false when the
// take failed.
using TakeFn = std::function<bool(const std::function<void()>& held)>;

Tally run_worker(const TakeFn& take, const fs::path& marker, int takes) {
  Tally tally;
  for (int i = 0; i < takes; ++i) {
    auto asked = Clock::now();
    bool got = take([&] {
      long long waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - asked).count();
      tally.wait_ns += waited;
      tally.max_wait_ns = std::max(tally.max_wait_ns, waited);
      if (!check_alone(marker)) ++tally.overlaps;
    });
    if (got) {
      ++tally.takes;
    } else {
      ++tally.failures;
    }
  }
  return tally;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Forks the workers, lets them go at once, and waits for every one of them.
Outcome contend(const TakeFn& take, const fs::path& marker, int processes, int takes) {
  int start[2], results[2];
  if (::pipe(start) != 0 || ::pipe(results) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("fork");
      std::exit(2);
    }
    if (pid == 0) {
      ::close(start[1]);
      ::close(results[0]);
      char go;
      // Everyone starts when the parent closes its end.
      while (::read(start[0], &go, 1) < 0 && errno == EINTR) {
      }
      Tally tally = run_worker(take, marker, takes);
      ssize_t written = ::write(results[1], &tally, sizeof tally);  // below PIPE_BUF: one piece
      ::_exit(written == static_cast<ssize_t>(sizeof tally) ? 0 : 3);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(results[1]);
  auto began = Clock::now();
  ::close(start[1]);

  Outcome outcome;
  for (int p = 0; p < processes; ++p) {
    Tally tally;
    if (!read_all(results[0], &tally, sizeof tally)) {
      ++outcome.sum.failures;
      continue;
    }
    outcome.sum.takes += tally.takes;
    outcome.sum.overlaps += tally.overlaps;
    outcome.sum.failures += tally.failures;
    outcome.sum.wait_ns += tally.wait_ns;
    outcome.sum.max_wait_ns = std::max(outcome.sum.max_wait_ns, tally.max_wait_ns);
  }
  for (pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++outcome.sum.failures;
  }
  outcome.total_s = std::chrono::duration<double>(Clock::now() - began).count();
  ::close(results[0]);
  return outcome;
}

void print_outcome(const char* name, const Outcome& o, int processes, int takes) {
  const long asked = static_cast<long>(processes) * takes;
  std::printf("lock %-10s %d processes x %d takes: total %.3f s, %.3f ms per take "
              "(wait for the lock: mean %.3f ms, max %.1f ms), taken %ld of %ld, overlaps %ld, "
              "failures %ld\n",
              name, processes, takes, o.total_s, o.total_s * 1e3 / static_cast<double>(asked),
              o.sum.takes ? static_cast<double>(o.sum.wait_ns) / o.sum.takes / 1e6 : 0.0,
              static_cast<double>(o.sum.max_wait_ns) / 1e6, o.sum.takes, asked, o.sum.overlaps,
              o.sum.failures);
}

}  // namespace

int main(int argc, char** argv) {
  int processes = 16;
  int takes = 100;
  fs::path base;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--processes") {
      processes = std::atoi(argv[i + 1]);
    } else if (option == "--takes") {
      takes = std::atoi(argv[i + 1]);
    } else if (option == "--dir") {
      base = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: lock_contention [--processes N] [--takes M] [--dir FOLDER]\n");
      return 2;
    }
  }
  if (processes < 1 || takes < 1) {
    std::fprintf(stderr, "lock_contention: --processes and --takes must be positive\n");
    return 2;
  }
  bool own_base = base.empty();
  if (own_base) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-lock-bench.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return 2;
    }
    base = pattern;
  }

  // Baseline: flock(2) on one file, opened afresh for every take as a
  // separate shell would.
  const fs::path flock_file = base / "flock.lock";
  const fs::path flock_marker = base / "flock.holder";
  TakeFn take_flock = [&](const std::function<void()>& held) {
    int fd = ::open(flock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      ::close(fd);
      return false;
    }
    held();
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return true;
  };

  const fs::path lock_dir = base / "signin";
  const fs::path lock_marker = base / "device.holder";
  TakeFn take_device = [&](const std::function<void()>& held) {
    auto lock = ss::DeviceLock::acquire(lock_dir, std::chrono::seconds(120));
    if (!lock) return false;
    held();
    lock->release();
    return true;
  };

  Outcome flock_outcome = contend(take_flock, flock_marker, processes, takes);
  print_outcome("flock", flock_outcome, processes, takes);
  Outcome device_outcome = contend(take_device, lock_marker, processes, takes);
  print_outcome("DeviceLock", device_outcome, processes, takes);

  const long asked = static_cast<long>(processes) * takes;
  double ratio = flock_outcome.total_s > 0 ? device_outcome.total_s / flock_outcome.total_s : 0;
  std::printf("lock per take: DeviceLock %.3f ms / flock %.4f ms (a busy device lock is polled "
              "every %lld ms)\n",
              device_outcome.total_s * 1e3 / static_cast<double>(asked),
              flock_outcome.total_s * 1e3 / static_cast<double>(asked),
              static_cast<long long>(ss::DeviceLock::kPoll.count()));
  std::printf("ratio device lock, %d processes x %d takes (DeviceLock / flock total time): %.1f "
              "(no goal)\n",
              processes, takes, ratio);
  bool sound = device_outcome.sum.overlaps == 0 && device_outcome.sum.failures == 0 &&
               flock_outcome.sum.overlaps == 0 && flock_outcome.sum.failures == 0 &&
               device_outcome.sum.takes == asked && flock_outcome.sum.takes == asked;
  std::printf("ratio device lock holders at once: %s\n",
              sound ? "never two (met)" : "TWO AT ONCE OR FAILED TAKES (missed)");

  if (own_base) {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  return sound ? 0 : 1;
}
