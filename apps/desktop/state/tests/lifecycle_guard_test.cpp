/*
 * Checks the wrapper that runs a recording operation under the state's lifecycle lock. It must
 * pass results and errors through, refuse new work during exit when asked to, stay refused after
 * an exception, and make a second caller wait for the first.
 */
#include "brindle/app/lifecycle_guard.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "brindle/app/panic.hpp"
#include "state_fixture.hpp"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;
using state_test::Latch;
using LifecycleGuard = state_test::StateFixture;

TEST_F(LifecycleGuard, RunsTheOperationAndRefusesWhileExitingOnlyWhenAsked) {
  auto state = start();
  ASSERT_TRUE(state);
  Result<std::int64_t> id = with_recording_lifecycle(*state, true, [] { return Result<std::int64_t>(42); });
  EXPECT_EQ(id.value(), 42);
  int runs = 0;
  Status nothing = with_recording_lifecycle(*state, true, [&] { ++runs; });  // no result: Status
  EXPECT_TRUE(nothing);

  state->exiting = true;
  auto refused = with_recording_lifecycle(*state, true, [&]() -> Status {
    ++runs;
    return {};
  });
  EXPECT_EQ(refused.error().format_chain(), "application is exiting");
  // A stop does not look at the flag; an operation's own error comes back unchanged.
  auto stop = with_recording_lifecycle(*state, false, [&]() -> Status {
    ++runs;
    return fail("not recording");
  });
  EXPECT_EQ(stop.error().format_chain(), "not recording");
  // The operation without a result and the stop ran; the refused one did not, or this would be 3.
  EXPECT_EQ(runs, 2);
}

TEST_F(LifecycleGuard, AnExceptionPoisonsTheLockForGoodAndPoisonWinsOverExiting) {
  auto state = start();
  ASSERT_TRUE(state);
  // The exception reaches the caller, and unwinding through the held lock is what poisons it.
  EXPECT_THROW(with_recording_lifecycle(*state, false, []() -> Status { throw Panic("active_recording lock poisoned"); }),
               Panic);
  EXPECT_TRUE(state->recording_lifecycle.is_poisoned());
  int runs = 0;
  for (bool refuse : {false, true}) {
    auto r = with_recording_lifecycle(*state, refuse, [&] { ++runs; });
    EXPECT_EQ(r.error().format_chain(), "recording lifecycle lock poisoned");
  }
  state->exiting = true;
  // Both reasons to refuse hold here, and the message shows that poison is checked ahead of the
  // exit flag.
  auto r = with_recording_lifecycle(*state, true, [&] { ++runs; });
  EXPECT_EQ(r.error().format_chain(), "recording lifecycle lock poisoned");
  EXPECT_EQ(runs, 0);
  // The exit handler still gets the lock.
  EXPECT_TRUE(state->recording_lifecycle.is_poisoned());
  { auto forced = state->recording_lifecycle.lock_ignoring_poison(); }
}

TEST_F(LifecycleGuard, ASecondCallerWaitsForTheFirst) {
  auto state = start();
  ASSERT_TRUE(state);
  Latch inside, release;
  std::atomic<int> order{0};
  int first_end = 0, second_start = 0;
  // The first caller sits inside the lock until released, and inside.wait makes sure it is there
  // before the second thread starts.
  std::thread first([&] {
    (void)with_recording_lifecycle(*state, true, [&] {
      inside.open();
      release.wait();
      first_end = ++order;
    });
  });
  inside.wait();
  std::thread second([&] { (void)with_recording_lifecycle(*state, true, [&] { second_start = ++order; }); });
  // Gives the second thread time to reach the lock. The counter still at 0 shows that its
  // operation has not run; had it slipped in, it would have taken number 1.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(order.load(), 0);
  release.open();
  first.join();
  second.join();
  EXPECT_EQ(first_end, 1);
  EXPECT_EQ(second_start, 2);
}

}  // namespace
}  // namespace brindle::app
