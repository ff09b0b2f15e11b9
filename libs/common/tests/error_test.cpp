#include "brindle/error.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "brindle/poison_mutex.hpp"

namespace brindle {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return fail("not positive");
  return v;
}

Result<int> doubled(int v) {
  int x = BRINDLE_TRY_CTX(parse_positive(v), "doubled");
  return x * 2;
}

Status checked(int v) {
  int unused = BRINDLE_TRY(doubled(v));
  (void)unused;
  return {};
}

TEST(Error, ChainPrintsOuterFirst) {
  Error e = Error("sqlite: disk I/O error").context("set_status").context("stop");
  EXPECT_EQ(e.format_chain(), "stop: set_status: sqlite: disk I/O error");
  EXPECT_EQ(e.root(), "sqlite: disk I/O error");
  EXPECT_EQ(e.outer(), "stop");
}

TEST(Error, TryPropagatesWithContext) {
  EXPECT_EQ(doubled(4).value(), 8);
  ASSERT_FALSE(doubled(-1));
  EXPECT_EQ(doubled(-1).error().format_chain(), "doubled: not positive");
  EXPECT_TRUE(checked(1));
  EXPECT_EQ(checked(0).error().format_chain(), "doubled: not positive");
  EXPECT_EQ(context(parse_positive(0), "outer").error().format_chain(), "outer: not positive");
}

TEST(PoisonMutex, PoisonedWhenHolderUnwinds) {
  PoisonMutex<int> m(1);
  {
    auto g = m.lock();
    ASSERT_TRUE(g);
    **g = 2;
  }
  EXPECT_FALSE(m.is_poisoned());
  try {
    auto g = m.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  auto again = m.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().format_chain(), "lock poisoned");
}

TEST(Error, OsErrorTextFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      int errnum = t % 2 ? ENOTDIR : EISDIR;
      const char* want = t % 2 ? "Not a directory (os error 20)" : "Is a directory (os error 21)";
      for (int i = 0; i < 2000; ++i)
        if (os_error(errnum).format_chain() != want) ++wrong;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(os_error(-1).format_chain(), "Unknown error -1 (os error -1)");
}

}  // namespace
}  // namespace brindle
