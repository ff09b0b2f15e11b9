/*
 * Merges a microphone and a system track into one list ordered by start time, then renders it as
 * one "[speaker] text" line per segment.
 */
#include <gtest/gtest.h>

#include <vector>

#include "brindle/ai/pipeline.hpp"

namespace brindle::ai {
namespace {

TEST(Transcript, MergeOrdersByStartAndKeepsTrackOrderOnTies) {
  // Any microphone label, even "x", comes out as "me"; system labels are kept.
  std::vector<Seg> mic = {{"me-0", 500, 900, "m1"}, {"me-3", -20, 10, "m0"}, {"x", 500, 600, "m2"}};
  std::vector<Seg> sys = {{"them-1", 500, 700, "s1"}, {"them-0", 100, 200, "s0"}, {"me", 500, 501, "s2"}};
  // Four segments start at 500: microphone ones go first, each track in input order.
  const std::vector<Seg> expected = {
      {"me", -20, 10, "m0"},      {"them-0", 100, 200, "s0"}, {"me", 500, 900, "m1"},
      {"me", 500, 600, "m2"},     {"them-1", 500, 700, "s1"}, {"me", 500, 501, "s2"},
  };
  const auto merged = merge_segments(mic, sys);
  EXPECT_EQ(merged, expected);
  EXPECT_EQ(transcript_text(merged), "[me] m0\n[them-0] s0\n[me] m1\n[me] m2\n[them-1] s1\n[me] s2");
}

TEST(Transcript, TextOfFewSegments) {
  EXPECT_EQ(transcript_text({}), "");
  const std::vector<Seg> one = {{"them-2", 0, 1, ""}};
  // Empty text still yields its label and a space.
  EXPECT_EQ(transcript_text(one), "[them-2] ");
}

}  // namespace
}  // namespace brindle::ai
