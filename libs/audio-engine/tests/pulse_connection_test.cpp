// The sound-server connection when the server stops answering for a while and then goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../src/pulse_connection.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "brindle_test/pulse_fixture.hpp"

// Under the sanitizer build, locals of a returned frame stay poisoned, so a late callback writing
// into one is reported rather than landing in whatever frame lies there now.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }

namespace brindle::audio {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> names(const std::vector<PulseSource>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PulseConnection, AReplyAfterTheTimeOutIsDroppedAndTheNextQueriesAnswer) {
  BRINDLE_REQUIRE_PULSE();
  brindle_test::TempDir dir;
  brindle_test::PrivatePulseServer server(dir.path());
  ASSERT_TRUE(server.start());
  // Each test case runs in a process of its own, so the server address is ours to change.
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  auto c = PulseConnection::connect(5s);
  ASSERT_TRUE(c) << c.error().format_chain();
  const std::vector<std::string> expected = {"one.monitor", "two.monitor"};
  auto first = (*c)->sources();
  ASSERT_TRUE(first) << first.error().format_chain();
  ASSERT_EQ(names(*first), expected);

  server.pause();
  auto stalled = (*c)->sources();
  server.resume();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().format_chain(), "pa_context_get_source_info_list: Timeout (code 8)");

  // The stalled query's answer arrives while these run; it must reach none of them.
  for (int i = 0; i < 3; ++i) {
    auto again = (*c)->sources();
    ASSERT_TRUE(again) << again.error().format_chain();
    EXPECT_EQ(names(*again), expected);
  }
  auto one = (*c)->source_by_name("one.monitor");
  ASSERT_TRUE(one) << one.error().format_chain();
  ASSERT_TRUE(*one);
  EXPECT_TRUE((*one)->is_monitor);
  auto defaults = (*c)->server_defaults();
  ASSERT_TRUE(defaults) << defaults.error().format_chain();
  EXPECT_FALSE(defaults->default_sink.empty());
}

}  // namespace
}  // namespace brindle::audio
