#include "brindle/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace brindle {
namespace {

TEST(Worker, JoinGivesValueOrPanicText) {
  auto ok = Worker<int>::spawn("worker", [] { return 7; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->join("worker panicked").value(), 7);

  auto bad = Worker<void>::spawn("", []() -> void { throw std::runtime_error("boom"); });
  ASSERT_TRUE(bad);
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
  EXPECT_EQ(w->join("panicked").value(), "thumbnail-captu");
}

}  // namespace
}  // namespace brindle
