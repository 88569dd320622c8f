// Runs a download's jobs one after another, in the order they were queued, on
// a thread of its own: the event loop hands a chunk over and goes on, while
// begin, chunk, cancel and the install's take-over keep the page's order.
#pragma once

#include <functional>
#include <memory>

namespace lumora::download {

class OrderedQueue {
 public:
  OrderedQueue();
  // The thread ends once the jobs queued before this have run.
  ~OrderedQueue();
  OrderedQueue(const OrderedQueue&) = delete;
  OrderedQueue& operator=(const OrderedQueue&) = delete;

  // Queues the job after all earlier ones. When no thread can be started the
  // job runs here and now, so it never goes missing.
  void push(std::move_only_function<void()> job);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumora::download
