// The async runtime: worker threads for tasks and a larger pool for blocking
// work. The shell sets no pool sizes; the defaults are the host's.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace lumora::host {

// Runs fn on a worker thread; nobody waits for it.
void spawn_task(std::function<void()> fn);

// Runs a job on the blocking pool.
void post_blocking(std::function<void()> fn);

template <class F>
auto spawn_blocking_task(F&& fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto result = job->get_future();
  post_blocking([job] { (*job)(); });
  return result;
}

// While a worker waits, a stand-in thread runs the other tasks, so a long
// wait (an installer, a query) never holds back the rest of the page's calls.
class WorkerStandIn {
 public:
  WorkerStandIn();
  ~WorkerStandIn();
  WorkerStandIn(const WorkerStandIn&) = delete;
  WorkerStandIn& operator=(const WorkerStandIn&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> done_;  // set when the wait ends
};

template <class T>
T await_blocking_task(std::future<T>& pending) {
  WorkerStandIn stand_in;
  return pending.get();
}

}  // namespace lumora::host
