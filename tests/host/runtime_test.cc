#include "host/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using lumora::host::Result;

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Runs one blocking job to the end, so both pools have all their threads.
void warm_up_pools() {
  auto done = std::make_shared<std::promise<void>>();
  auto ready = done->get_future();
  lumora::host::spawn_task([done] {
    lumora::host::spawn_blocking_task([] { return 0; }, [done](Result<int>) { done->set_value(); });
  });
  ASSERT_EQ(ready.wait_for(30s), std::future_status::ready);
}

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A page can queue any number of calls with blocking work: while they are
// pending the process has the pools' threads and no more, and once the slow
// work ends every call is answered once, with its own job's value.
TEST(Runtime, PendingBlockingCallsHoldNoThreadsAndAreAllAnswered) {
  warm_up_pools();
  const std::size_t before = thread_count();

  constexpr int calls = 2000;
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  auto answers = std::make_shared<std::vector<std::atomic<int>>>(calls);
  auto values = std::make_shared<std::vector<int>>(calls, -1);
  std::atomic<int> started{0};
  std::atomic<int> answered{0};

  for (int i = 0; i < calls; ++i) {
    lumora::host::spawn_task([=, &started, &answered] {
      lumora::host::spawn_blocking_task(
          [opened, i] {
            opened.wait();
            return i;
          },
          [=, &answered](Result<int> value) {
            (*values)[i] = value.value_or(-2);
            (*answers)[i].fetch_add(1);
            answered.fetch_add(1);
          });
      started.fetch_add(1);
    });
  }
  ASSERT_TRUE(wait_until([&] { return started.load() == calls; })) << started.load() << " tasks started";
  // Give a runtime that made threads for waiting callers time to make them.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(thread_count(), before + 2) << "threads before the calls: " << before;
  EXPECT_EQ(answered.load(), 0);

  gate->set_value();
  ASSERT_TRUE(wait_until([&] { return answered.load() >= calls; })) << answered.load() << " answered";
  std::this_thread::sleep_for(100ms);  // room for a second answer to show
  EXPECT_EQ(answered.load(), calls);
  for (int i = 0; i < calls; ++i) {
    ASSERT_EQ((*answers)[i].load(), 1) << "call " << i;
    ASSERT_EQ((*values)[i], i) << "call " << i;
  }
}

// More tasks than workers, each starting a blocking job that can only end
// once one more plain task has run: a task that held its worker until its
// job ended would keep that last task from ever starting.
TEST(Runtime, TasksWithPendingBlockingJobsLeaveRoomForOtherTasks) {
  const unsigned waiting = std::max(2u, std::thread::hardware_concurrency()) + 2;
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();

  std::vector<std::future<int>> answers;
  for (unsigned i = 0; i < waiting; ++i) {
    auto answer = std::make_shared<std::promise<int>>();
    answers.push_back(answer->get_future());
    lumora::host::spawn_task([answer, opened, i] {
      lumora::host::spawn_blocking_task(
          [opened, i] {
            opened.wait();
            return static_cast<int>(i);
          },
          [answer](Result<int> value) { answer->set_value(value.value_or(-1)); });
    });
  }
  std::this_thread::sleep_for(200ms);
  lumora::host::spawn_task([gate] { gate->set_value(); });

  for (unsigned i = 0; i < waiting; ++i) {
    ASSERT_EQ(answers[i].wait_for(30s), std::future_status::ready) << "task " << i << " never ended";
    EXPECT_EQ(answers[i].get(), static_cast<int>(i));
  }
}

template <class T>
Result<T> through_pool(std::function<T()> job) {
  auto done = std::make_shared<std::promise<Result<T>>>();
  auto result = done->get_future();
  lumora::host::spawn_blocking_task(std::move(job), [done](Result<T> value) { done->set_value(std::move(value)); });
  if (result.wait_for(30s) != std::future_status::ready) return lumora::host::fail("no answer");
  return result.get();
}

// The continuation hears what the job gave: its value, or why there is none.
TEST(Runtime, ContinuationGetsTheJobsValueOrWhyItFailed) {
  EXPECT_EQ(through_pool<int>([] { return 42; }), Result<int>(42));
  EXPECT_EQ(through_pool<int>([]() -> int { throw std::runtime_error("job failed"); }),
            Result<int>(lumora::host::fail("job failed")));
  EXPECT_EQ(through_pool<int>([]() -> int { throw 7; }),
            Result<int>(lumora::host::fail("the blocking job failed")));
  // A job whose value is itself a result keeps the two failures apart.
  using Inner = Result<int>;
  EXPECT_EQ(through_pool<Inner>([] { return Inner(lumora::host::fail("exit 3")); }),
            Result<Inner>(Inner(lumora::host::fail("exit 3"))));

  auto done = std::make_shared<std::promise<bool>>();
  auto ran = done->get_future();
  lumora::host::spawn_blocking_task([] {}, [done](lumora::host::Status status) { done->set_value(status.has_value()); });
  ASSERT_EQ(ran.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(ran.get());
}

// A job the pool drops without running (as at shutdown) still hands its
// continuation an answer, once.
TEST(Runtime, AJobThatNeverRunsStillAnswersOnce) {
  auto answers = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<std::promise<Result<int>>>();
  auto result = done->get_future();
  auto then = [done, answers](Result<int> value) {
    answers->fetch_add(1);
    done->set_value(std::move(value));
  };
  { lumora::host::detail::BlockingCall<int, decltype(then)> dropped(then); }
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), Result<int>(lumora::host::fail("the blocking job did not run")));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(answers->load(), 1);
}

}  // namespace
