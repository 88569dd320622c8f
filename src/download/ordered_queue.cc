#include "src/download/ordered_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace lumora::download {

struct OrderedQueue::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> jobs;
  bool started = false;
  bool closing = false;
};

namespace {

// The thread holds the shared part, not the queue: the queue's owner may go
// (even from inside a job) while the thread still finishes what was queued.
void run_jobs(std::shared_ptr<OrderedQueue::Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->wake.wait(lock, [&] { return !shared->jobs.empty() || shared->closing; });
    if (shared->jobs.empty()) return;
    auto job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job held goes before the next one starts
    lock.lock();
  }
}

}  // namespace

OrderedQueue::OrderedQueue() : shared_(std::make_shared<Shared>()) {}

OrderedQueue::~OrderedQueue() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closing = true;
  }
  shared_->wake.notify_one();
}

void OrderedQueue::push(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->started) {
      try {
        std::thread(run_jobs, shared_).detach();
        shared_->started = true;
      } catch (const std::system_error&) {
      }
    }
    if (shared_->started) {
      shared_->jobs.push_back(std::move(job));
      job = nullptr;
    }
  }
  if (job) {
    job();
    return;
  }
  shared_->wake.notify_one();
}

}  // namespace lumora::download
