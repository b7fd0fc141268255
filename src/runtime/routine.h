#pragma once
// Routines: C++20 coroutines owned by a component and resumed by the frame loop.
//
//   Task Blink() {
//     co_await Wait(0.3);              // scaled game time
//     page.SetActive(true);
//     co_await NextFrame();
//     co_await Until([&] { return balance > 0; });
//     HttpResponse r = co_await request;  // a Pending<HttpResponse>
//   }
//
// A routine runs at once up to its first suspension when it is started. Each frame, after the
// every-frame hooks, the routines whose awaited condition holds are resumed in the order they
// were started. Destroying the owner (or leaving the screen) destroys the suspended frames.
//
// g++ 12 miscompiles co_await inside braced initialisers and inside ?: with temporaries:
// always write `auto v = co_await x;` on its own line. Lambda coroutines must not capture.
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace hilo {

class Component;
class Scheduler;
struct RoutineState;

// What a suspended routine waits for; checked by the scheduler once per frame.
struct WakeCondition {
  enum class Kind { None, GameTime, Frame, Predicate, Flag } kind = Kind::None;
  int64_t dueMicros = 0;                 // GameTime: resume when game time >= due
  uint64_t frame = 0;                    // Frame: resume on a frame after this one
  std::function<bool()> predicate;       // Predicate: resume when it holds
  std::shared_ptr<bool> flag;            // Flag: resume when *flag is true
};

class Task {
 public:
  struct promise_type {
    RoutineState* routine = nullptr;      // the top-level routine this frame belongs to
    std::coroutine_handle<> continuation; // the awaiting parent task, if nested
    std::exception_ptr error;

    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept;
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  Handle Release() { return std::exchange(handle_, {}); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

  // Awaiting a Task runs it as a nested step of the current routine.
  bool await_ready() const noexcept { return !handle_ || handle_.done(); }
  std::coroutine_handle<> await_suspend(Handle parent) noexcept;
  void await_resume();

 private:
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

// Shared by the scheduler and the frames of one routine.
struct RoutineState {
  Scheduler* scheduler = nullptr;
  std::coroutine_handle<> resumePoint;  // the innermost suspended frame
  WakeCondition wake;
  bool finished = false;
};

// Base of the awaiters that suspend the current routine until a wake condition holds.
struct RoutineAwaiter {
  WakeCondition condition;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Task::Handle h) noexcept;
  void await_resume() const noexcept {}
};

// Suspends for `seconds` of scaled game time. Resumes on the first frame at or after the due time.
RoutineAwaiter Wait(double seconds);
// Suspends until the next frame.
RoutineAwaiter NextFrame();
// Suspends until `predicate` holds; checked once per frame, after the every-frame hooks.
RoutineAwaiter Until(std::function<bool()> predicate);

// A result that arrives later (an HTTP answer, a backend reply). The adapter completes it through
// its Resolver on the main loop; a routine awaits it. If the routine has gone, the result is
// dropped.
template <class T>
class Pending {
  struct State {
    std::shared_ptr<bool> ready = std::make_shared<bool>(false);
    std::optional<T> value;
  };

 public:
  Pending() : state_(std::make_shared<State>()) {}

  std::function<void(const T&)> Resolver() const {
    std::weak_ptr<State> weak = state_;
    return [weak](const T& v) {
      if (auto s = weak.lock()) {
        s->value = v;
        *s->ready = true;
      }
    };
  }
  [[nodiscard]] bool Ready() const { return *state_->ready; }

  bool await_ready() const noexcept { return *state_->ready; }
  void await_suspend(Task::Handle h) noexcept {
    RoutineAwaiter a;
    a.condition.kind = WakeCondition::Kind::Flag;
    a.condition.flag = state_->ready;
    a.await_suspend(h);
  }
  T await_resume() { return std::move(*state_->value); }

 private:
  std::shared_ptr<State> state_;
};

// Runs the routines of one owner set (a screen). Driven by the runtime's frame loop.
class Scheduler {
 public:
  using Id = uint64_t;
  // The component a routine belongs to: its routines end with it.
  using Owner = const Component*;

  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler();

  // Starts a routine: it runs at once up to its first suspension. `owner` and `name` let it be
  // stopped by owner or by name. Returns 0 when the routine finished without suspending.
  Id Start(Owner owner, std::string name, Task task);
  void Stop(Id id);
  void StopByName(Owner owner, const std::string& name);
  void StopAll(Owner owner);
  void Clear();
  [[nodiscard]] bool IsRunning(Owner owner, const std::string& name) const;
  [[nodiscard]] size_t Count() const;

  // Resumes, in start order, every routine whose wake condition holds.
  void Tick(int64_t gameTimeMicros, uint64_t frame);

  int64_t GameTimeMicros() const { return now_; }
  uint64_t FrameNumber() const { return frame_; }
  void SetClock(int64_t gameTimeMicros, uint64_t frame) {
    now_ = gameTimeMicros;
    frame_ = frame;
  }

  // Where errors escaping a routine are reported.
  std::function<void(const std::string& routine, const std::string& what)> onError;

 private:
  struct Entry {
    Id id;
    Owner owner;
    std::string name;
    std::coroutine_handle<> top;
    std::unique_ptr<RoutineState> state;
  };
  bool Resume(Entry& e);
  bool Ready(Entry& e);
  void Report(const Entry& e, std::exception_ptr error);
  void Destroy(Entry& e);

  std::vector<std::unique_ptr<Entry>> entries_;
  Id nextId_ = 1;
  int64_t now_ = 0;
  uint64_t frame_ = 0;
  bool ticking_ = false;
};

}  // namespace hilo
