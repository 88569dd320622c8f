// The async runtime: worker threads for tasks and a larger pool for blocking
// work. The shell sets no pool sizes; the defaults are the host's.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "host/result.h"

namespace lumora::host {

// Runs fn on a worker thread; nobody waits for it.
void spawn_task(std::move_only_function<void()> fn);

namespace detail {

void post_blocking(std::move_only_function<void()> fn);
std::string failure_text(std::exception_ptr error);

// Carries a blocking job's result to its continuation. Whatever happens to
// the job (it returns, throws, or is dropped without running) the
// continuation is handed over exactly once.
template <class R, class K>
class BlockingCall {
 public:
  explicit BlockingCall(K then) : then_(std::move(then)) {}
  ~BlockingCall() {
    if (!handed_) hand_over(fail("the blocking job did not run"));
  }
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  template <class F>
  void run(F& job) {
    hand_over(attempt(job));
  }

 private:
  template <class F>
  static Result<R> attempt(F& job) {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        return {};
      } else {
        return Result<R>(std::in_place, job());
      }
    } catch (...) {
      return fail(failure_text(std::current_exception()));
    }
  }

  void hand_over(Result<R> result) noexcept {
    handed_ = true;
    try {
      spawn_task([then = std::move(then_), result = std::move(result)]() mutable {
        std::move(then)(std::move(result));
      });
    } catch (...) {
      // No worker could take it. The continuation is gone with the task, and
      // a page call it held answers itself when dropped.
    }
  }

  K then_;
  bool handed_ = false;
};

}  // namespace detail

// Runs job on the blocking pool, then then(Result<R>) as a task on the
// workers: the job's value, or the text of why there is none (it threw or
// never ran). Nothing waits in between, so a queued or running job holds no
// thread of its own beyond the blocking thread that runs it.
template <class F, class K>
void spawn_blocking_task(F&& job, K&& then) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  using Call = detail::BlockingCall<R, std::decay_t<K>>;
  auto call = std::make_unique<Call>(std::forward<K>(then));
  detail::post_blocking([call = std::move(call), job = std::forward<F>(job)]() mutable {
    call->run(job);
    call.reset();
  });
}

}  // namespace lumora::host
