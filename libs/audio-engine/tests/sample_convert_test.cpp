/*
 * Checks how raw capture bytes become float samples, and which server sample formats are taken
 * without conversion. The first two tests feed hand-written byte buffers to convert_to_f32 and
 * compare values or bits. The last one checks that detect_sample_format yields a format only for
 * layouts that converter reads directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "brindle/audio/capture.hpp"
#include "../src/pulse_format.hpp"

using namespace brindle::audio;

// Bytes are little-endian and signed, and each width is divided by its own negative full scale.
// For I24, 00 00 40 is 4194304, and 4194304 / 8388608 gives 0.5.
TEST(ConvertToF32, IntegerFormatsScaleToFullRange) {
  struct Case {
    SampleFormat format;
    std::vector<std::uint8_t> bytes;
    std::vector<float> expected;
  } cases[] = {
      {SampleFormat::I16, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00}, {-1.0f, 32767.0f / 32768.0f, 0.0f}},
      {SampleFormat::I24, {0x00, 0x00, 0x80, 0x00, 0x00, 0x40}, {-1.0f, 0.5f}},
      {SampleFormat::I32, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80}, {0.5f, -1.0f}},
      // A trailing partial sample is dropped.
      {SampleFormat::I16, {0x00, 0x40, 0x12}, {0.5f}},
      {SampleFormat::I24, {0x00, 0x00, 0x80, 0x01, 0x02}, {-1.0f}},
  };
  for (const auto& c : cases) {
    auto out = convert_to_f32(c.bytes, c.format);
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << int(c.format) << " #" << i;
  }
  // 32767 / 32768 is about 0.999969. The tolerance is tight enough that dividing by 32767, which
  // gives 1.0, would fail.
  EXPECT_NEAR(convert_to_f32(std::vector<std::uint8_t>{0xFF, 0x7F}, SampleFormat::I16)[0], 0.99997f, 1e-5);
}

TEST(ConvertToF32, FloatIsCopiedBitForBit) {
  const float in[] = {0.25f, -1.7f, std::numeric_limits<float>::quiet_NaN(), -0.0f};
  std::vector<std::uint8_t> bytes(sizeof in);
  std::memcpy(bytes.data(), in, sizeof in);
  auto out = convert_to_f32(bytes, SampleFormat::F32);
  ASSERT_EQ(out.size(), 4u);
  // Compared as bytes because NaN never equals itself and -0.0 equals 0.0, so a float comparison
  // would reject the first and miss a lost sign on the second.
  EXPECT_EQ(std::memcmp(out.data(), in, sizeof in), 0);
}

TEST(DetectSampleFormat, ReadsOnlyFormatsTheConverterTakesAsTheyAre) {
  EXPECT_EQ(detect_sample_format(PA_SAMPLE_FLOAT32LE), SampleFormat::F32);
  EXPECT_EQ(detect_sample_format(PA_SAMPLE_S16LE), SampleFormat::I16);
  EXPECT_EQ(detect_sample_format(PA_SAMPLE_S24LE), SampleFormat::I24);
  EXPECT_EQ(detect_sample_format(PA_SAMPLE_S32LE), SampleFormat::I32);
  // Low-aligned 24-in-32 and big-endian data are asked for as float instead.
  EXPECT_EQ(detect_sample_format(PA_SAMPLE_S24_32LE), SampleFormat::Unsupported);
  EXPECT_EQ(detect_sample_format(PA_SAMPLE_S16BE), SampleFormat::Unsupported);
  EXPECT_EQ(detect_sample_format(PA_SAMPLE_U8), SampleFormat::Unsupported);
}
