// The routine scheduler on its own: when each kind of wait resumes, that a waiting routine never
// holds back later ones, nested tasks, errors, and stopping by owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/component.h"
#include "runtime/routine.h"

namespace hilo {
namespace {

constexpr int64_t kTickMicros = 20000;  // one tick per 0.02 s of game time

// One routine of a case: what it awaits first.
struct Await {
  enum Kind { Wait, Frame, Predicate, Pending, Nested } kind;
  double seconds = 0;  // Wait, Nested: the wait
  int at = 0;          // Predicate, Pending: the tick at which it comes true
};

struct Clocked {
  int tick = 0;
  std::vector<int> resumedAt;  // per routine, -1 until it resumed
  std::vector<int> order;      // routines in the order they resumed
  std::vector<std::function<void()>> resolvers;  // by tick, for Pending
  std::vector<int> resolveAt;
};

Task Inner(double seconds) { co_await hilo::Wait(seconds); }

Task Routine(Await a, Clocked* c, int index) {
  switch (a.kind) {
    case Await::Wait:
      co_await hilo::Wait(a.seconds);
      break;
    case Await::Frame:
      co_await NextFrame();
      break;
    case Await::Predicate:
      co_await Until([c, at = a.at] { return c->tick >= at; });
      break;
    case Await::Pending: {
      hilo::Pending<int> p;
      auto resolve = p.Resolver();
      c->resolvers.push_back([resolve] { resolve(1); });
      c->resolveAt.push_back(a.at);
      auto v = co_await p;
      (void)v;
      break;
    }
    case Await::Nested:
      co_await Inner(a.seconds);
      break;
  }
  c->resumedAt[index] = c->tick;
  c->order.push_back(index);
}

struct SchedulerCase {
  const char* name;
  std::vector<Await> routines;  // started in this order at tick 0
  std::vector<int> resumedAt;   // the tick each one resumes on
};

void PrintTo(const SchedulerCase& c, std::ostream* os) { *os << c.name; }

class SchedulerTable : public ::testing::TestWithParam<SchedulerCase> {};

TEST_P(SchedulerTable, EachRoutineResumesOnItsOwnTickInStartOrder) {
  const SchedulerCase& tc = GetParam();
  Scheduler s;
  Component owner;
  Clocked c;
  c.resumedAt.assign(tc.routines.size(), -1);
  for (size_t i = 0; i < tc.routines.size(); ++i)
    s.Start(&owner, std::to_string(i), Routine(tc.routines[i], &c, static_cast<int>(i)));
  for (c.tick = 1; c.tick <= 20; ++c.tick) {
    for (size_t i = 0; i < c.resolvers.size(); ++i)
      if (c.resolveAt[i] == c.tick) c.resolvers[i]();
    s.Tick(c.tick * kTickMicros, static_cast<uint64_t>(c.tick));
  }
  EXPECT_EQ(c.resumedAt, tc.resumedAt);
  // Within one tick, routines resume in the order they were started.
  std::vector<int> expected(tc.routines.size());
  std::iota(expected.begin(), expected.end(), 0);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](int a, int b) { return tc.resumedAt[a] < tc.resumedAt[b]; });
  EXPECT_EQ(c.order, expected);
  EXPECT_EQ(s.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerTable,
    ::testing::Values(
        SchedulerCase{"wait_and_next_frame", {{Await::Wait, 0.1}, {Await::Frame}}, {5, 1}},
        // The fault once caught only by feature suites: the first routine's long wait held back
        // every routine started after it.
        SchedulerCase{"waiting_routine_holds_back_none_after_it",
                      {{Await::Predicate, 0, 12}, {Await::Wait, 0.02}, {Await::Frame}, {Await::Pending, 0, 3}},
                      {12, 1, 1, 3}},
        SchedulerCase{"zero_wait_resumes_on_the_next_tick", {{Await::Wait, 0}}, {1}},
        SchedulerCase{"wait_resumes_at_or_after_its_due_time", {{Await::Wait, 0.03}, {Await::Wait, 0.05}}, {2, 3}},
        SchedulerCase{"same_due_time_in_start_order", {{Await::Wait, 0.04}, {Await::Frame}, {Await::Wait, 0.04}},
                      {2, 1, 2}},
        SchedulerCase{"pending_resumes_on_the_tick_it_was_resolved", {{Await::Pending, 0, 7}, {Await::Pending, 0, 2}},
                      {7, 2}},
        SchedulerCase{"nested_task_waits_inside_its_routine", {{Await::Nested, 0.06}, {Await::Frame}}, {3, 1}},
        SchedulerCase{"predicate_true_from_the_start", {{Await::Predicate, 0, 0}}, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- errors, nesting and owners ----

struct Tracker {
  std::vector<std::string>* log;
  std::string name;
  ~Tracker() { log->push_back(name + " destroyed"); }
};

Task Throws(std::vector<std::string>* log) {
  co_await NextFrame();
  log->push_back("throwing");
  throw std::runtime_error("broken");
}

Task CatchesNested(std::vector<std::string>* log) {
  try {
    co_await Throws(log);
  } catch (const std::exception& e) {
    log->push_back(std::string("caught ") + e.what());
  }
  co_await NextFrame();
  log->push_back("went on");
}

Task NestedUncaught(std::vector<std::string>* log) {
  co_await Throws(log);
  log->push_back("not reached");
}

Task Marks(std::vector<std::string>* log, std::string name) {
  co_await NextFrame();
  log->push_back(name);
}

Task HoldsTracker(std::vector<std::string>* log, std::string name) {
  Tracker t{log, name};
  co_await Inner(100);  // suspended inside a nested frame until stopped
}

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.onError = [this](const std::string& routine, const std::string& what) {
      log.push_back("error " + routine + ": " + what);
    };
  }
  void Tick() {
    ++tick;
    s.Tick(tick * kTickMicros, static_cast<uint64_t>(tick));
  }
  Scheduler s;
  Component a, b;
  std::vector<std::string> log;
  int tick = 0;
};

TEST_F(SchedulerTest, ErrorsEndOnlyTheirRoutineAndAreReportedWithItsName) {
  s.Start(&a, "nested", NestedUncaught(&log));
  s.Start(&a, "caught", CatchesNested(&log));
  bool fail = false;
  s.Start(&b, "predicate", [](bool* f) -> Task {
    co_await Until([f] {
      if (*f) throw std::runtime_error("bad condition");
      return false;
    });
  }(&fail));
  s.Start(&b, "later", Marks(&log, "later ran"));
  Tick();
  fail = true;
  Tick();
  Tick();
  EXPECT_EQ(log, (std::vector<std::string>{"throwing", "error nested: broken", "throwing", "caught broken",
                                           "later ran", "went on", "error predicate: bad condition"}));
  EXPECT_EQ(s.Count(), 0u);
}

TEST_F(SchedulerTest, StoppingAnOwnerDestroysItsSuspendedNestedFramesOnly) {
  s.Start(&a, "hold", HoldsTracker(&log, "a.hold"));
  s.Start(&b, "hold", HoldsTracker(&log, "b.hold"));
  s.Start(&a, "other", HoldsTracker(&log, "a.other"));
  Tick();
  EXPECT_TRUE(s.IsRunning(&a, "hold"));
  s.StopByName(&a, "hold");  // by name: b's routine of the same name stays
  EXPECT_EQ(log, (std::vector<std::string>{"a.hold destroyed"}));
  EXPECT_FALSE(s.IsRunning(&a, "hold"));
  EXPECT_TRUE(s.IsRunning(&b, "hold"));
  s.StopAll(&a);
  EXPECT_EQ(log, (std::vector<std::string>{"a.hold destroyed", "a.other destroyed"}));
  EXPECT_EQ(s.Count(), 1u);
  s.Clear();
  EXPECT_EQ(log.back(), "b.hold destroyed");
}

TEST_F(SchedulerTest, ARoutineStoppingALaterOneInTheSameTickStopsIt) {
  Scheduler::Id later = 0;
  s.Start(&a, "stopper", [](Scheduler* sch, Scheduler::Id* id) -> Task {
    co_await NextFrame();
    sch->Stop(*id);
  }(&s, &later));
  later = s.Start(&b, "later", Marks(&log, "later ran"));
  Tick();
  Tick();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(s.Count(), 0u);
}

}  // namespace
}  // namespace hilo
