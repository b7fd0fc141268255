#pragma once
// Results of outside work (backend, HTTP, ads, surveys) are queued here from any thread and
// handed to the game on the main loop, at one fixed point of the frame.
#include <deque>
#include <functional>
#include <mutex>

namespace hilo {

class MainLoopQueue {
 public:
  void Post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }

  // Runs every task queued so far; tasks posted while draining wait for the next frame.
  void Drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
    }
    for (auto& task : batch) task();
  }

  bool Empty() const {
    std::lock_guard lock(mutex_);
    return tasks_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace hilo
