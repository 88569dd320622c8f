#include "host/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <system_error>
#include <thread>

namespace lumora::host {
namespace {

thread_local bool on_worker = false;

// Pools live for the whole process; their threads are never joined, since the
// process ends from the event loop while tasks may still run.
struct Workers {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> keep{context.get_executor()};

  Workers() {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      std::thread([this] {
        on_worker = true;
        context.run();
      }).detach();
    }
  }
};

Workers& workers() {
  static auto* pool = new Workers;
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(64);
  return *pool;
}

}  // namespace

void spawn_task(std::function<void()> fn) { asio::post(workers().context, std::move(fn)); }

void post_blocking(std::function<void()> fn) { asio::post(blocking_pool(), std::move(fn)); }

// Off a worker (the event loop, a blocking job) nothing is held back, so no
// stand-in is needed. The stand-in leaves after the task it is running when
// the wait ends; it is never joined, as that task may itself wait long.
WorkerStandIn::WorkerStandIn() {
  if (!on_worker) return;
  done_ = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread([done = done_] {
      on_worker = true;
      auto& context = workers().context;
      while (!done->load()) context.run_one_for(std::chrono::milliseconds(50));
    }).detach();
  } catch (const std::system_error&) {
    done_.reset();  // no thread to spare: the wait holds its worker, as before
  }
}

WorkerStandIn::~WorkerStandIn() {
  if (done_) done_->store(true);
}

}  // namespace lumora::host
