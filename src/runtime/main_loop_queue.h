#pragma once
// Results of outside work (backend, HTTP, ads, surveys) are queued here from any thread and
// handed to the game on the main loop, at one fixed point of the frame.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>

namespace hilo {

class MainLoopQueue {
 public:
  void Post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
  }

  // Blocks until a task is queued or `limit` passes; true when one is queued.
  bool WaitForTask(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, limit, [this] { return !tasks_.empty(); });
  }

  // Runs every task queued so far; tasks posted while draining wait for the next frame. A task
  // that throws is handed to `onError` and the rest still run; with no `onError` the error
  // propagates and the tasks after it stay queued, in order, for the next drain.
  void Drain(const std::function<void(const std::string& what)>& onError = nullptr) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
    }
    while (!batch.empty()) {
      std::function<void()> task = std::move(batch.front());
      batch.pop_front();
      try {
        task();
      } catch (...) {
        if (!onError) {
          std::lock_guard lock(mutex_);
          tasks_.insert(tasks_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
          throw;
        }
        onError(Describe(std::current_exception()));
      }
    }
  }

  // Blocks until at least `count` tasks are queued or `limit` passes; true when they are.
  bool WaitForTasks(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, limit, [&] { return tasks_.size() >= count; });
  }
  size_t Size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

  // Drops every queued task undelivered. Their captures are destroyed outside the lock, so that
  // one whose destructor posts cannot deadlock; what that posts is dropped too.
  void Clear() {
    for (;;) {
      std::deque<std::function<void()>> dropped;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        dropped.swap(tasks_);
      }
    }
  }

  bool Empty() const {
    std::lock_guard lock(mutex_);
    return tasks_.empty();
  }

 private:
  static std::string Describe(std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "unknown error";
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace hilo
