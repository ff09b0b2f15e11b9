#include "brindle/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brindle {
namespace {

// The application state's locks as the rank rule sees them.
struct StateLocks {
  PoisonMutex<Unit> lifecycle{LockRank::recording_lifecycle, "recording_lifecycle"};
  PoisonMutex<int> active{0, LockRank::active_recording, "active_recording"};
  PoisonMutex<Unit> waveform_worker{LockRank::waveform_worker_lock, "waveform_worker_lock"};
  PoisonMutex<int> preview{0, LockRank::leaf, "preview_session"};
  PoisonMutex<int> app_handle{0, LockRank::leaf, "app_handle"};
  PoisonMutex<int> store{0, LockRank::leaf, "storage"};
};

TEST(PoisonMutex, LockIgnoringPoisonGivesThePoisonedLockAndKeepsThePoison) {
  PoisonMutex<int> m(5, LockRank::leaf, "slot");
  try {
    auto g = m.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(m.is_poisoned());
  {
    auto g = m.lock_ignoring_poison();
    EXPECT_EQ(*g, 5);
    *g = 6;
  }
  EXPECT_TRUE(m.is_poisoned());
  EXPECT_FALSE(m.lock());
  EXPECT_EQ(*m.lock_ignoring_poison(), 6);
}

TEST(PoisonMutex, TheOrdersOfTheStateAreAllowed) {
  StateLocks s;
  {
    // Start of a recording: lifecycle, active for the whole start, one further lock at a time.
    auto l = s.lifecycle.lock();
    auto a = s.active.lock();
    { auto p = s.preview.lock(); }
    { auto st = s.store.lock(); }
    { auto h = s.app_handle.lock(); }
  }
  {
    // A waveform computation: the worker lock, the database inside it.
    auto w = s.waveform_worker.lock();
    auto st = s.store.lock();
  }
  {
    // Device change: active alone; a leaf alone.
    auto a = s.active.lock();
  }
  { auto h = s.app_handle.lock(); }
  // Locks released out of order leave the thread's list right: with the lifecycle lock gone
  // first, the lifecycle lock may be taken again once active_recording is released too.
  std::optional<PoisonMutex<Unit>::Guard> l(*s.lifecycle.lock());
  std::optional<PoisonMutex<int>::Guard> a(*s.active.lock());
  l.reset();
  { auto p = s.preview.lock(); }
  a.reset();
  EXPECT_TRUE(s.lifecycle.lock());
}

#ifndef NDEBUG
// One case per rule of the state's lock order: the locks taken in turn, and the one line the
// checker writes before it aborts.
TEST(LockOrderDeathTest, EachRuleOfTheLockOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Take = std::function<void(StateLocks&)>;
  struct Case {
    const char* rule;
    Take take;
    const char* line;
  };
  const Case cases[] = {
      {"recording_lifecycle is outermost",
       [](StateLocks& s) {
         auto a = s.active.lock();
         auto l = s.lifecycle.lock();
       },
       "brindle: lock order violated: taking recording_lifecycle \\(rank 0\\) while holding active_recording "
       "\\(rank 1\\)"},
      {"... also under a leaf",
       [](StateLocks& s) {
         auto h = s.app_handle.lock();
         auto l = s.lifecycle.lock();
       },
       "taking recording_lifecycle \\(rank 0\\) while holding app_handle \\(leaf\\)"},
      {"active_recording with nothing held but recording_lifecycle",
       [](StateLocks& s) {
         auto p = s.preview.lock();
         auto a = s.active.lock();
       },
       "taking active_recording \\(rank 1\\) while holding preview_session \\(leaf\\)"},
      {"... nor under the waveform worker lock",
       [](StateLocks& s) {
         auto w = s.waveform_worker.lock();
         auto a = s.active.lock();
       },
       "taking active_recording \\(rank 1\\) while holding waveform_worker_lock \\(rank 2\\)"},
      {"inside active_recording one further lock at a time",
       [](StateLocks& s) {
         auto a = s.active.lock();
         auto p = s.preview.lock();
         auto h = s.app_handle.lock();
       },
       "taking app_handle \\(leaf\\) while holding preview_session \\(leaf\\)"},
      {"nothing is taken inside a leaf",
       [](StateLocks& s) {
         auto st = s.store.lock();
         auto w = s.waveform_worker.lock();
       },
       "taking waveform_worker_lock \\(rank 2\\) while holding storage \\(leaf\\)"},
      {"a guard is released on its own thread",
       [](StateLocks& s) {
         auto g = s.preview.lock();
         std::thread([g = std::move(*g)]() mutable { (void)g; }).join();
       },
       "brindle: lock preview_session released on a thread that does not hold it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    StateLocks s;
    EXPECT_DEATH(c.take(s), c.line);
  }
}
#else
TEST(LockOrderDeathTest, CheckedBuildsOnly) { GTEST_SKIP() << "the rank checker is compiled out with NDEBUG"; }
#endif

}  // namespace
}  // namespace brindle
