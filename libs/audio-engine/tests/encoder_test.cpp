#include <brindle/audio/decode.hpp>
#include <brindle/audio/encoder.hpp>
#include <brindle_test/temp_dir.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "encoder_pages.hpp"

using namespace brindle::audio;
using brindle_test::parse_pages;
using brindle_test::ParsedPage;
using brindle_test::read_file;
using brindle_test::TempDir;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Every sample of a track file through our reader.
std::vector<float> decode_all(const std::filesystem::path& path) {
  auto reader = OpusFileReader::open(path);
  EXPECT_TRUE(reader) << reader.error().format_chain();
  std::vector<float> all;
  for (;;) {
    auto block = reader->read(48000);
    EXPECT_TRUE(block) << block.error().format_chain();
    if (!block || !*block) break;
    all.insert(all.end(), (*block)->begin(), (*block)->end());
  }
  return all;
}

// Each page's position in the stream: every page carries the serial, numbers follow each other and
// the CRC holds.
void expect_well_formed(const std::vector<ParsedPage>& pages) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].serial, kTrackSerial) << "page " << i;
    EXPECT_EQ(pages[i].sequence, i);
    EXPECT_TRUE(pages[i].crc_ok) << "page " << i;
    EXPECT_EQ(pages[i].version, 0);
  }
}

}  // namespace

TEST(TrackEncoder, NewFileHoldsExactlyTheTwoHeaderPages) {
  TempDir dir;
  auto enc = TrackEncoder::create(dir / "t.ogg");
  ASSERT_TRUE(enc) << enc.error().format_chain();
  const std::string file = read_file(dir / "t.ogg");
  ASSERT_EQ(file.size(), 47u + 51u);

  const auto pages = parse_pages(file);
  ASSERT_EQ(pages.size(), 2u);
  expect_well_formed(pages);
  EXPECT_EQ(pages[0].size, 47u);
  EXPECT_EQ(pages[0].type, 0x02);
  EXPECT_EQ(pages[0].granule, 0);
  EXPECT_EQ(pages[0].lacing, std::vector<std::uint8_t>{19});
  const std::vector<std::uint8_t> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0};
  EXPECT_EQ(pages[0].body, head);

  EXPECT_EQ(pages[1].size, 51u);
  EXPECT_EQ(pages[1].type, 0x00);
  EXPECT_EQ(pages[1].granule, 0);
  EXPECT_EQ(pages[1].lacing, std::vector<std::uint8_t>{23});
  std::vector<std::uint8_t> tags = bytes_of("OpusTags");
  for (std::uint8_t b : {7, 0, 0, 0}) tags.push_back(b);
  for (char c : std::string("brindle")) tags.push_back(static_cast<std::uint8_t>(c));
  for (std::uint8_t b : {0, 0, 0, 0}) tags.push_back(b);
  EXPECT_EQ(pages[1].body, tags);
  // The serial as it stands in the bytes.
  EXPECT_EQ(file.substr(14, 4), "\x31\x43\x45\x52");
  EXPECT_EQ(enc->flushes(), 0u) << "header pages are not flushed";
}

TEST(TrackEncoder, PagesEndAndTheFileIsFlushedEveryFiveSeconds) {
  TempDir dir;
  auto enc = TrackEncoder::create(dir / "t.ogg");
  ASSERT_TRUE(enc);
  // 249 packets: still nothing but the headers on disk.
  brindle_test::feed(*enc, brindle_test::tone(239'040, 440, 0.5f));
  EXPECT_EQ(read_file(dir / "t.ogg").size(), 98u);
  EXPECT_EQ(enc->flushes(), 0u);
  // The 250th packet ends a page at granule 240,000 and flushes.
  brindle_test::feed(*enc, brindle_test::tone(960, 440, 0.5f, 239'040));
  EXPECT_EQ(enc->flushes(), 1u);
  auto pages = parse_pages(read_file(dir / "t.ogg"));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].granule, 240'000);
  EXPECT_EQ(pages[2].packets_ending(), 250);
  // 12 s in all: the counter starts again, the next page ends at 480,000.
  brindle_test::feed(*enc, brindle_test::tone(576'000 - 240'000, 440, 0.5f, 240'000));
  EXPECT_EQ(enc->flushes(), 2u);
  auto real = std::move(*enc).finish();
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, 576'000u);

  pages = parse_pages(read_file(dir / "t.ogg"));
  ASSERT_EQ(pages.size(), 5u);
  expect_well_formed(pages);
  EXPECT_EQ(pages[3].granule, 480'000);
  EXPECT_EQ(pages[3].packets_ending(), 250);
  // The remaining 100 packets and the silent frame finish adds, on the end-of-stream page.
  EXPECT_EQ(pages[4].granule, 576'960);
  EXPECT_EQ(pages[4].packets_ending(), 101);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(pages[i].type & 0x04, i == 4 ? 0x04 : 0) << "end of stream only on the last page";
    EXPECT_EQ(pages[i].type & 0x01, 0) << "small packets never continue a page";
  }
}

TEST(TrackEncoder, FinishPadsTheLastFrameAndCountsOnlyRealSamples) {
  struct Case {
    std::size_t fed;
    std::uint64_t real;
    std::int64_t last_granule;
    int audio_packets;
  };
  const Case cases[] = {
      {0, 0, 960, 1},         // never fed: one silent packet
      {100, 100, 960, 1},     // 860 zeros make the frame
      {960, 960, 1920, 2},    // a whole frame pending nothing: a full frame of zeros follows
      {1000, 1000, 1920, 2},  // 920 zeros
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto enc = TrackEncoder::create(dir / "t.ogg");
    ASSERT_TRUE(enc);
    brindle_test::feed(*enc, brindle_test::tone(c.fed, 440, 0.5f));
    auto real = std::move(*enc).finish();
    ASSERT_TRUE(real);
    EXPECT_EQ(*real, c.real) << c.fed;
    const auto pages = parse_pages(read_file(dir / "t.ogg"));
    ASSERT_EQ(pages.size(), 3u) << c.fed;
    expect_well_formed(pages);
    EXPECT_EQ(pages[2].granule, c.last_granule) << c.fed;
    EXPECT_EQ(pages[2].packets_ending(), c.audio_packets) << c.fed;
    EXPECT_EQ(pages[2].type, 0x04) << c.fed;
  }
}

TEST(TrackEncoder, LastPacketCrossingTheFlushPointEndsTheStreamAndIsFlushed) {
  TempDir dir;
  auto enc = TrackEncoder::create(dir / "t.ogg");
  ASSERT_TRUE(enc);
  brindle_test::feed(*enc, brindle_test::tone(239'500, 440, 0.5f));
  EXPECT_EQ(enc->pending().size(), 460u);
  EXPECT_EQ(enc->flushes(), 0u);
  auto real = std::move(*enc).finish();
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, 239'500u);
  const auto pages = parse_pages(read_file(dir / "t.ogg"));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].granule, 240'000);
  EXPECT_EQ(pages[2].type, 0x04);
  EXPECT_EQ(pages[2].packets_ending(), 250);
}

TEST(TrackEncoder, CreateReportsTheSystemError) {
  TempDir dir;
  brindle_test::write_file(dir / "plain", "x");
  auto enc = TrackEncoder::create(dir / "plain" / "t.ogg");
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().format_chain(), "Not a directory (os error 20)");
}

// A copy taken while the track is written, as a crash would leave it, is readable to its last
// complete page; what is lost is never more than the flush interval.
TEST(TrackEncoder, CopyTakenWhileWritingIsReadableUpToTheLastFlush) {
  TempDir dir;
  auto enc = TrackEncoder::create(dir / "t.ogg");
  ASSERT_TRUE(enc);
  std::size_t fed = 0;
  for (int second = 1; second <= 12; ++second) {
    brindle_test::feed(*enc, brindle_test::tone(48'000, 440, 0.5f, fed));
    fed += 48'000;
    std::filesystem::copy_file(dir / "t.ogg", dir / "copy.ogg", std::filesystem::copy_options::overwrite_existing);
    const auto decoded = decode_all(dir / "copy.ogg");
    const std::size_t flushed = fed / 240'000 * 240'000;
    EXPECT_EQ(decoded.size(), flushed == 0 ? 0 : flushed - kPreSkip) << "after " << second << " s";
    EXPECT_LT(fed - (decoded.size() + kPreSkip), 240'000u);
  }
}

TEST(TrackEncoder, DroppedUnfinishedKeepsThePagesWrittenWithoutAnEndOfStream) {
  TempDir dir;
  {
    auto enc = TrackEncoder::create(dir / "t.ogg");
    ASSERT_TRUE(enc);
    brindle_test::feed(*enc, brindle_test::tone(300'000, 440, 0.5f));
  }
  const auto pages = parse_pages(read_file(dir / "t.ogg"));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].granule, 240'000);
  EXPECT_EQ(pages[2].type & 0x04, 0);
}

TEST(OggPageWriter, LongPacketsSpreadOverPagesWithContinuationAndNoGranule) {
  std::vector<ParsedPage> pages;
  std::string stream;
  OggPageWriter writer(0x53544331, brindle_test::append_to(stream));
  ASSERT_TRUE(writer.write_packet(opus_head_packet(), 0, PacketEnd::Page));
  // 70,000 bytes need 275 lacing values: a full page on which nothing ends, then the rest.
  std::vector<std::uint8_t> big(70'000, 0xAB);
  ASSERT_TRUE(writer.write_packet(big, 960, PacketEnd::None));
  EXPECT_EQ(parse_pages(stream).size(), 2u) << "the 255-value page goes out at once";
  ASSERT_TRUE(writer.write_packet(big, 1920, PacketEnd::Stream));
  pages = parse_pages(stream);
  ASSERT_EQ(pages.size(), 4u);
  for (const auto& p : pages) {
    EXPECT_EQ(p.serial, 0x53544331u);
    EXPECT_TRUE(p.crc_ok);
  }
  EXPECT_EQ(pages[1].lacing.size(), 255u);
  EXPECT_EQ(pages[1].granule, -1);
  EXPECT_EQ(pages[1].type, 0x00);
  // Rest of packet 1 (20 values) and 235 values of packet 2.
  EXPECT_EQ(pages[2].lacing.size(), 255u);
  EXPECT_EQ(pages[2].granule, 960);
  EXPECT_EQ(pages[2].type, 0x01);
  EXPECT_EQ(pages[3].granule, 1920);
  EXPECT_EQ(pages[3].type, 0x01 | 0x04);
}

// Tools nobody here wrote accept the files and hear the tone that went in.
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// 16-bit PCM samples of a WAV file, as floats.
std::vector<float> wav_samples(const std::string& wav) {
  const auto at = wav.find("data");
  std::vector<float> out;
  if (at == std::string::npos) return out;
  for (std::size_t i = at + 8; i + 1 < wav.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[i]) | (static_cast<std::uint8_t>(wav[i + 1]) << 8));
    out.push_back(static_cast<float>(v) / 32768.0f);
  }
  return out;
}

}  // namespace

TEST(TrackEncoder, OutsideToolsReadA48kMonoOpusFileOfTheExpectedLength) {
  TempDir dir;
  const auto path = dir / "tone.ogg";
  // 3 s: 150 frames and the silent frame of finish, 144,960 - 312 samples of playback.
  ASSERT_EQ(brindle_test::write_tone_track(path, 144'000), 144'000u);

  const std::string info = run("opusinfo '" + path.string() + "'");
  EXPECT_NE(info.find("Channels: 1"), std::string::npos) << info;
  EXPECT_NE(info.find("Pre-skip: 312"), std::string::npos) << info;
  EXPECT_NE(info.find("Original sample rate: 48000 Hz"), std::string::npos) << info;
  EXPECT_NE(info.find("Playback length: 0m:03.013s"), std::string::npos) << info;
  EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
  EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;

  // ffprobe gives the stream's length as its last granule position; the pre-skip goes at decoding.
  const std::string probe = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                                "-of default=nw=1 '" + path.string() + "'");
  EXPECT_NE(probe.find("codec_name=opus"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
  EXPECT_NE(probe.find("duration_ts=144960"), std::string::npos) << probe;
}

TEST(TrackEncoder, OpusdecDecodesTheToneBack) {
  TempDir dir;
  const auto path = dir / "tone.ogg";
  brindle_test::write_tone_track(path, 96'000, 440.0, 0.5f);
  const auto wav = dir / "tone.wav";
  const std::string log = run("opusdec --quiet --rate 48000 '" + path.string() + "' '" + wav.string() + "'");
  const auto samples = wav_samples(read_file(wav));
  ASSERT_NEAR(static_cast<double>(samples.size()), 96'648.0, 960.0) << log;
  // Away from the edges: the 440 Hz component carries the amplitude, a neighbour tone nothing.
  const std::vector<float> middle(samples.begin() + 4800, samples.begin() + 4800 + 48'000);
  EXPECT_NEAR(brindle_test::tone_amplitude(middle, 440.0), 0.5, 0.05);
  EXPECT_LT(brindle_test::tone_amplitude(middle, 523.0), 0.02);
}

TEST(TrackEncoder, OpusdecReadsACopyTakenWhileWriting) {
  TempDir dir;
  auto enc = TrackEncoder::create(dir / "t.ogg");
  ASSERT_TRUE(enc);
  brindle_test::feed(*enc, brindle_test::tone(7 * 48'000, 440, 0.5f));
  std::filesystem::copy_file(dir / "t.ogg", dir / "copy.ogg");
  const auto wav = dir / "copy.wav";
  const std::string log = run("opusdec --quiet --rate 48000 '" + (dir / "copy.ogg").string() + "' '" + wav.string() + "'");
  const auto samples = wav_samples(read_file(wav));
  // Everything up to the flush at five seconds.
  EXPECT_NEAR(static_cast<double>(samples.size()), 240'000.0 - 312.0, 960.0) << log;
  const std::vector<float> middle(samples.begin() + 48'000, samples.begin() + 96'000);
  EXPECT_NEAR(brindle_test::tone_amplitude(middle, 440.0), 0.5, 0.05);
}
