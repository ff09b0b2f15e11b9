/*
 * Checks that a worker hands back its value or a fixed error text, that its thread name is cut to
 * fit, and that a spawn can be made to fail on demand. Failures are read from the returned
 * results, so no test expects an exception. A ScopedSpawnFailure acts only while it is in scope,
 * which is why the nested test uses inner blocks.
 */
#include "brindle/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brindle {
namespace {

TEST(Worker, JoinGivesValueOrPanicText) {
  auto ok = Worker<int>::spawn("worker", [] { return 7; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->join("worker panicked").value(), 7);

  auto bad = Worker<void>::spawn("", []() -> void { throw std::runtime_error("boom"); });
  ASSERT_TRUE(bad);
  // Capturing starts after the spawn, so the expected line has to come from join and not from the
  // throwing thread.
  testing::internal::CaptureStderr();
  auto joined = bad->join("track thread panicked");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().format_chain(), "track thread panicked");
  // The fixed text is the error; what was thrown is kept in the log.
  EXPECT_EQ(log, "brindle: track thread panicked: boom\n");
}

TEST(Worker, LongNamesAreShortenedToTheSystemLimit) {
  auto w = Worker<std::string>::spawn("thumbnail-capture", [] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name);
  });
  ASSERT_TRUE(w);
  // Linux allows 16 bytes with the final zero, so 15 of the 17 characters remain.
  EXPECT_EQ(w->join("panicked").value(), "thumbnail-captu");
}

TEST(SpawnFailure, TheNthSpawnOfTheCallingThreadFailsWithTheGivenText) {
  ScopedSpawnFailure hook(2, "Resource temporarily unavailable (os error 11)");
  // Another thread's spawns are not counted.
  std::thread([] { EXPECT_TRUE(spawn_detached("", [] {})); }).join();
  auto first = Worker<int>::spawn("one", [] { return 1; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->join("panicked").value(), 1);
  auto second = spawn_detached("two", [] {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().chain(),
            (std::vector<std::string>{"failed to spawn thread", "Resource temporarily unavailable (os error 11)"}));
  // The hook fires once: spawn 1 works, spawn 2 fails, spawn 3 works again.
  EXPECT_TRUE(Worker<void>::spawn("three", [] {}));
}

TEST(SpawnFailure, NestedHooksAndTheEndOfAHook) {
  {
    ScopedSpawnFailure outer(2, "outer");
    {
      ScopedSpawnFailure inner(1, "inner");
      EXPECT_EQ(spawn_detached("", [] {}).error().format_chain(), "failed to spawn thread: inner");
    }
    // The spawn that inner failed also counted for outer, so this one is outer's second.
    EXPECT_EQ(Worker<void>::spawn("", [] {}).error().format_chain(), "failed to spawn thread: outer");
  }
  EXPECT_TRUE(spawn_detached("", [] {}));
}

TEST(SpawnFailure, ASystemErrorBecomesTheOsErrorText) {
  auto e = detail::spawn_error(std::system_error(EAGAIN, std::generic_category()));
  EXPECT_EQ(e.format_chain(), "failed to spawn thread: Resource temporarily unavailable (os error 11)");
}

}  // namespace
}  // namespace brindle
