/*
 * Runs coroutines as resumable routines under a scheduler that owns their top frames and polls
 * what they wait for. Start takes the frame out of its Task and runs it; an awaiter then records
 * the wake condition and the waiting frame in the shared RoutineState, and Tick reads both to
 * decide whether and where to resume. Nested tasks hand control to one another directly, so a
 * routine stays one entry however deep it goes. Uncaught errors climb through the awaiting parents
 * to the top frame, from which they are reported.
 */
#include "runtime/routine.h"

#include <algorithm>
#include <cmath>

namespace hilo {

// The ended frame stays suspended instead of freeing itself, so its error can still be read and
// its owner destroys it. The no-op handle gives control back to the caller of resume().
std::coroutine_handle<> Task::promise_type::FinalAwaiter::await_suspend(
    std::coroutine_handle<promise_type> h) noexcept {
  promise_type& p = h.promise();
  if (p.continuation) return p.continuation;  // back to the awaiting parent
  if (p.routine) p.routine->finished = true;  // the top frame ended
  return std::noop_coroutine();
}

std::coroutine_handle<> Task::await_suspend(Handle parent) noexcept {
  // The child shares the routine's state, so a wait at any depth registers with the same entry.
  // Returning its handle starts the child at once.
  handle_.promise().routine = parent.promise().routine;
  handle_.promise().continuation = parent;
  return handle_;
}

void Task::await_resume() {
  // Rethrows the child's error inside the parent, which may catch it; otherwise it lands in the
  // parent's own promise.
  if (handle_ && handle_.promise().error) std::rethrow_exception(handle_.promise().error);
}

void RoutineAwaiter::await_suspend(Task::Handle h) noexcept {
  RoutineState* r = h.promise().routine;
  if (!r) return;
  // With game time at 2,000,000, Wait(0.3) arrives here holding 300,000 and becomes due at
  // 2,300,000.
  if (condition.kind == WakeCondition::Kind::GameTime) {
    // dueMicros holds the duration until here.
    condition.dueMicros += r->scheduler->GameTimeMicros();
  } else if (condition.kind == WakeCondition::Kind::Frame) {
    condition.frame = r->scheduler->FrameNumber();
  }
  r->wake = std::move(condition);
  // This may be a nested frame; resuming the top one instead would not continue where the routine
  // stopped.
  r->resumePoint = h;
}

RoutineAwaiter Wait(double seconds) {
  RoutineAwaiter a;
  a.condition.kind = WakeCondition::Kind::GameTime;
  a.condition.dueMicros = std::llround(seconds * 1e6);
  return a;
}

RoutineAwaiter NextFrame() {
  RoutineAwaiter a;
  a.condition.kind = WakeCondition::Kind::Frame;
  return a;
}

RoutineAwaiter Until(std::function<bool()> predicate) {
  RoutineAwaiter a;
  a.condition.kind = WakeCondition::Kind::Predicate;
  a.condition.predicate = std::move(predicate);
  return a;
}

Scheduler::~Scheduler() { Clear(); }

Scheduler::Id Scheduler::Start(Owner owner, std::string name, Task task) {
  auto handle = task.Release();
  if (!handle) return 0;
  auto entry = std::make_unique<Entry>();
  entry->id = nextId_++;
  entry->owner = owner;
  entry->name = std::move(name);
  entry->top = handle;
  entry->state = std::make_unique<RoutineState>();
  entry->state->scheduler = this;
  entry->state->resumePoint = handle;
  handle.promise().routine = entry->state.get();
  // Entries are held by pointer, so this reference survives the list growing when the routine
  // starts others as it runs.
  Entry& e = *entry;
  entries_.push_back(std::move(entry));
  // Runs at once up to its first suspension.
  if (!Resume(e)) {
    Id id = e.id;
    Stop(id);
    return 0;
  }
  return e.id;
}

// Resumes one routine; false when it has finished (or failed).
bool Scheduler::Resume(Entry& e) {
  RoutineState& s = *e.state;
  // Reset before resuming, because the routine writes its next condition during resume().
  s.wake = WakeCondition{};
  std::coroutine_handle<> point = s.resumePoint;
  point.resume();
  auto top = std::coroutine_handle<Task::promise_type>::from_address(e.top.address());
  if (top.promise().error) {
    std::exception_ptr err = top.promise().error;
    top.promise().error = nullptr;
    Report(e, err);
    return false;
  }
  return !s.finished && !top.done();
}

void Scheduler::Report(const Entry& e, std::exception_ptr error) {
  if (!onError) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& ex) {
    onError(e.name, ex.what());
  } catch (...) {
    onError(e.name, "unknown error");
  }
}

// Whether the routine's wake condition holds; a condition that throws ends the routine as a
// failure of its own, like an error inside it.
bool Scheduler::Ready(Entry& e) {
  const WakeCondition& w = e.state->wake;
  switch (w.kind) {
    case WakeCondition::Kind::None: return true;
    case WakeCondition::Kind::GameTime: return now_ >= w.dueMicros;
    // NextFrame awaited in frame 7 stores 7, so it first holds in frame 8.
    case WakeCondition::Kind::Frame: return frame_ > w.frame;
    case WakeCondition::Kind::Flag: return !w.flag || *w.flag;
    case WakeCondition::Kind::Predicate:
      try {
        return !w.predicate || w.predicate();
      } catch (...) {
        Report(e, std::current_exception());
        Destroy(e);
        e.state->finished = true;
        return false;
      }
  }
  return false;
}

void Scheduler::Destroy(Entry& e) {
  if (e.top) e.top.destroy();
  e.top = {};
}

void Scheduler::Stop(Id id) {
  for (auto& e : entries_) {
    if (e && e->id == id) {
      Destroy(*e);
      // Tick walks the list by index, so during a tick the slot must stay in place.
      if (ticking_) {
        e->state->finished = true;  // swept after the tick
      } else {
        e.reset();
      }
    }
  }
  if (!ticking_) entries_.erase(std::remove(entries_.begin(), entries_.end(), nullptr), entries_.end());
}

void Scheduler::StopByName(Owner owner, const std::string& name) {
  // Ids are gathered first because Stop can erase from entries_, which would invalidate this
  // loop's iterators.
  std::vector<Id> ids;
  for (auto& e : entries_)
    if (e && e->top && e->owner == owner && e->name == name) ids.push_back(e->id);
  for (Id id : ids) Stop(id);
}

void Scheduler::StopAll(Owner owner) {
  std::vector<Id> ids;
  for (auto& e : entries_)
    if (e && e->top && e->owner == owner) ids.push_back(e->id);
  for (Id id : ids) Stop(id);
}

void Scheduler::Clear() {
  // Destroying a frame may run destructors that touch the scheduler: take the list first.
  auto entries = std::move(entries_);
  entries_.clear();
  for (auto& e : entries)
    if (e) Destroy(*e);
}

bool Scheduler::IsRunning(Owner owner, const std::string& name) const {
  for (auto& e : entries_)
    if (e && e->top && !e->state->finished && e->owner == owner && e->name == name) return true;
  return false;
}

size_t Scheduler::Count() const {
  size_t n = 0;
  for (auto& e : entries_)
    if (e && e->top && !e->state->finished) ++n;
  return n;
}

void Scheduler::Tick(int64_t gameTimeMicros, uint64_t frame) {
  now_ = gameTimeMicros;
  frame_ = frame;
  ticking_ = true;
  // Routines started during this tick wait for the next one.
  const size_t count = entries_.size();
  for (size_t i = 0; i < count && i < entries_.size(); ++i) {
    Entry* e = entries_[i].get();
    if (!e || !e->top || e->state->finished) continue;
    // A routine that is not ready is passed over: it never holds back the ones after it.
    if (!Ready(*e)) continue;
    if (!Resume(*e)) {
      e = entries_[i].get();
      if (e) {
        Destroy(*e);
        e->state->finished = true;
      }
    }
  }
  ticking_ = false;
  // Drops what ended or was stopped during the loop; remove_if keeps the survivors in start order,
  // which the next tick relies on.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [](auto& e) { return !e || !e->top || e->state->finished; }),
                 entries_.end());
}

}  // namespace hilo
