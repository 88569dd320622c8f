#include "host/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// More tasks than workers, each waiting on a blocking job that can only end
// once one more plain task has run: with waits that held their workers the
// last task would never start and nothing would ever finish.
TEST(Runtime, TasksWaitingOnBlockingJobsLeaveRoomForOtherTasks) {
  const unsigned waiting = std::max(2u, std::thread::hardware_concurrency()) + 2;
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();

  std::vector<std::future<int>> answers;
  for (unsigned i = 0; i < waiting; ++i) {
    auto answer = std::make_shared<std::promise<int>>();
    answers.push_back(answer->get_future());
    lumora::host::spawn_task([answer, opened, i] {
      auto pending = lumora::host::spawn_blocking_task([opened, i] {
        opened.wait();
        return static_cast<int>(i);
      });
      answer->set_value(lumora::host::await_blocking_task(pending));
    });
  }
  // Give the waiting tasks time to take every worker before the opener is queued.
  std::this_thread::sleep_for(200ms);
  lumora::host::spawn_task([gate] { gate->set_value(); });

  for (unsigned i = 0; i < waiting; ++i) {
    ASSERT_EQ(answers[i].wait_for(30s), std::future_status::ready) << "task " << i << " never ended";
    EXPECT_EQ(answers[i].get(), static_cast<int>(i));
  }
}

TEST(Runtime, AWaitOffTheWorkersGivesTheJobsResultOrError) {
  auto value = lumora::host::spawn_blocking_task([] { return 42; });
  EXPECT_EQ(lumora::host::await_blocking_task(value), 42);
  auto failing = lumora::host::spawn_blocking_task([]() -> int { throw std::runtime_error("job failed"); });
  EXPECT_THROW(lumora::host::await_blocking_task(failing), std::runtime_error);
}

}  // namespace
