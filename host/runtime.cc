#include "host/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace lumora::host {
namespace {

// Pools live for the whole process; they are never joined, since the process
// ends from the event loop while tasks may still run.
asio::thread_pool& workers() {
  static auto* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(64);
  return *pool;
}

}  // namespace

void spawn_task(std::function<void()> fn) { asio::post(workers(), std::move(fn)); }

void post_blocking(std::function<void()> fn) { asio::post(blocking_pool(), std::move(fn)); }

}  // namespace lumora::host
