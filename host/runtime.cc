#include "host/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <algorithm>
#include <exception>
#include <thread>

namespace lumora::host {
namespace {

// Pools live for the whole process; their threads are never joined, since the
// process ends from the event loop while tasks may still run. A task never
// waits for blocking work (it continues from the job's completion), so these
// are all the threads the runtime ever has.
asio::thread_pool& workers() {
  static auto* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(64);
  return *pool;
}

}  // namespace

void spawn_task(std::move_only_function<void()> fn) { asio::post(workers(), std::move(fn)); }

namespace detail {

void post_blocking(std::move_only_function<void()> fn) { asio::post(blocking_pool(), std::move(fn)); }

std::string failure_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the blocking job failed";
  }
}

}  // namespace detail
}  // namespace lumora::host
