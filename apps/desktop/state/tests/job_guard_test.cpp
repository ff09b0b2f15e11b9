/*
 * Tests the guard that marks a recording id as busy in a shared set for as long as the guard
 * lives. Taking a guard inserts the id, a second attempt for the same id gets nothing, and
 * destroying the guard removes the id. The tests follow that mark through moves, a race, a worker
 * thread that returns or throws, and a poisoned set.
 */
#include "brindle/app/job_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "brindle/app/panic.hpp"
#include "brindle/thread.hpp"

namespace brindle::app {
namespace {

// Locks the set just for this expression, so it can be called between the other steps without
// holding them up.
bool holds(const std::shared_ptr<InFlightSet>& set, std::int64_t id) { return (*set->lock())->count(id) == 1; }

TEST(JobGuard, OneGuardPerIdAndSetUntilItIsDropped) {
  auto builds = make_in_flight_set("builds_in_flight");
  auto analyses = make_in_flight_set("analyses_in_flight");
  auto first = try_begin_job(builds, 5);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id(), 5);
  EXPECT_FALSE(try_begin_job(builds, 5));
  EXPECT_EQ(*builds->lock().value(), (std::set<std::int64_t>{5}));
  // The other set is independent: a build and an analysis of one recording together.
  auto analysis = try_begin_job(analyses, 5);
  ASSERT_TRUE(analysis);
  // A moved guard keeps the mark; the emptied one releases nothing.
  JobGuard moved = std::move(*first);
  first.reset();
  EXPECT_TRUE(holds(builds, 5));
  { JobGuard gone = std::move(moved); }
  EXPECT_FALSE(holds(builds, 5));
  EXPECT_TRUE(holds(analyses, 5));
  EXPECT_TRUE(try_begin_job(builds, 5));  // dropped again at once
  EXPECT_FALSE(holds(builds, 5));
}

TEST(JobGuard, ThirtyTwoThreadsRacingForOneIdGetExactlyOneGuard) {
  auto set = make_in_flight_set("analyses_in_flight");
  std::atomic<int> ready{0}, won{0};
  // The guards outlive the threads. A winner that dropped its guard at once would free the id, and
  // a slower thread could then win as well.
  std::vector<std::optional<JobGuard>> guards(32);
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back([&, i] {
      // A start line: no thread tries for the id until all 32 have arrived, which makes the
      // attempts overlap.
      ++ready;
      while (ready.load() < 32) std::this_thread::yield();
      guards[i] = try_begin_job(set, 77);
      if (guards[i]) ++won;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
}

TEST(JobGuard, AGuardMovedIntoAThreadKeepsTheIdUntilTheThreadEnds) {
  auto set = make_in_flight_set("builds_in_flight");
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    auto guard = try_begin_job(set, 3);
    ASSERT_TRUE(guard);
    std::atomic<bool> go{false}, held_inside{false};
    auto worker = Worker<void>::spawn("", [&, g = std::make_shared<JobGuard>(std::move(*guard))] {
      // Moved into a local, so the mark is released when the body ends, by return or by unwinding.
      auto mine = std::move(*g);  // the thread owns the only guard
      while (!go.load()) std::this_thread::yield();
      held_inside = holds(set, 3);
      if (throws) throw std::runtime_error("build failed");
    });
    ASSERT_TRUE(worker);
    // This guard was emptied by the move, so resetting it must leave the thread's mark in place.
    guard.reset();
    EXPECT_TRUE(holds(set, 3));
    go = true;
    (void)worker->join("build thread panicked");
    EXPECT_TRUE(held_inside.load());
    EXPECT_FALSE(holds(set, 3));
  }
}

TEST(JobGuard, APoisonedSetIsAnInternalFailure) {
  auto set = make_in_flight_set("builds_in_flight");
  auto guard = try_begin_job(set, 1);
  try {
    // Held while the exception unwinds, which poisons the set.
    auto ids = set->lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  try {
    (void)try_begin_job(set, 2);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    // The text begins with the name given to make_in_flight_set, so the message tells which set
    // failed.
    EXPECT_STREQ(p.what(), "builds_in_flight lock poisoned");
  }
  guard.reset();  // dropping a guard of a poisoned set leaves it unchanged
  // Id 1 stays although its guard is gone, and 2 was not added by the failed attempt.
  EXPECT_EQ(*set->lock_ignoring_poison(), (std::set<std::int64_t>{1}));
}

}  // namespace
}  // namespace brindle::app
