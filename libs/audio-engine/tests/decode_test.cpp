/*
 * Checks that Ogg Opus tracks come back as the right samples and that damaged ones fail with an
 * exact message. Input is written by the encoder helpers or built in memory with stream_of, then
 * damaged by cutting, flipping or inserting bytes. read_all drains an OpusFileReader into a
 * ReadAll, so tests compare block sizes, samples and error text from one value. Tests of packet
 * limits and granules use OggPacketReader directly, below the Opus decoding.
 */
#include <brindle/audio/decode.hpp>
#include <brindle/audio/encoder.hpp>
#include <brindle_test/proc_memory.hpp>
#include <brindle_test/temp_dir.hpp>
#include <gtest/gtest.h>

#include "encoder_pages.hpp"

using namespace brindle::audio;
using brindle_test::read_file;
using brindle_test::stream_of;
using brindle_test::TempDir;
using brindle_test::write_file;

namespace {

// Samples read before a failure stay here next to the error, so a test can check both.
struct ReadAll {
  std::vector<std::size_t> blocks;
  std::vector<float> samples;
  std::string error;  // empty when the stream ended normally
};

// Takes the Result itself, so a failed open and a failed read both end up as text in error.
ReadAll read_all(brindle::Result<OpusFileReader> reader, std::size_t max = 48'000) {
  ReadAll out;
  if (!reader) {
    out.error = reader.error().format_chain();
    return out;
  }
  for (;;) {
    auto block = reader->read(max);
    if (!block) {
      out.error = block.error().format_chain();
      return out;
    }
    // The outer Result tells failure and the inner value tells the end: a good result holding
    // nothing finishes the loop with error still empty.
    if (!*block) return out;
    out.blocks.push_back((*block)->size());
    out.samples.insert(out.samples.end(), (*block)->begin(), (*block)->end());
  }
}

ReadAll read_bytes(const std::string& file, std::size_t max = 48'000) {
  return read_all(OpusFileReader::from_bytes({file.begin(), file.end()}), max);
}

// One encoder makes all the packets, and each tone starts at sample 960 * i, so the signal runs on
// without a phase jump from packet to packet.
std::vector<std::vector<std::uint8_t>> opus_packets(int count) {
  auto enc = OpusMonoEncoder::create();
  std::vector<std::vector<std::uint8_t>> out;
  for (int i = 0; i < count; ++i) {
    auto p = enc->encode(brindle_test::tone(960, 440, 0.5f, 960 * i));
    out.emplace_back(p->begin(), p->end());
  }
  return out;
}

}  // namespace

TEST(OpusFileReader, ReadsWhatTheWriterWroteWithoutThePreSkip) {
  TempDir dir;
  struct Case {
    std::size_t fed;
    std::size_t max;
    std::vector<std::size_t> blocks;
  };
  // Block sizes follow from whole packets: 2,000 samples need three packets, 2,880 - 312 = 2,568
  // samples, read as 1,000, 1,000 and 568. The padding of the last frame is therefore part of what
  // is read.
  const Case cases[] = {
      {100, 48'000, {648}},                              // one packet of 960 minus 312
      {144'100, 48'000, {48'000, 48'000, 48'000, 648}},  // 151 packets: whole blocks, then the rest
      {2'000, 1'000, {1'000, 1'000, 568}},
  };
  for (const auto& c : cases) {
    const auto path = dir / ("t" + std::to_string(c.fed) + ".ogg");
    brindle_test::write_tone_track(path, c.fed);
    const auto got = read_all(OpusFileReader::open(path), c.max);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.blocks, c.blocks) << c.fed;
  }
  // The samples are the tone that went in, at the same positions.
  const auto got = read_all(OpusFileReader::open(dir / "t144100.ogg"));
  // The second second of the track lies away from both edges and holds exactly 440 cycles of the
  // tone.
  const std::vector<float> second(got.samples.begin() + 48'000, got.samples.begin() + 96'000);
  EXPECT_NEAR(brindle_test::tone_amplitude(second, 440.0), 0.5, 0.05);
  // Aligned with the input: the tone matches best within a few samples of no shift.
  const auto ref = brindle_test::tone(48'100, 440, 0.5f, 48'000 - 50);
  // ref starts 50 samples before second, so ref[i + 50 + lag] is the matching input sample at lag
  // 0. Its 48,100 samples cover the indices 0 to 48,099 that lags -50 to 50 reach. A 440 Hz period
  // is about 109 samples, so this range cannot hold two equal peaks a period apart.
  int best_lag = 0;
  double best = -1e9;
  for (int lag = -50; lag <= 50; ++lag) {
    double c = 0;
    for (std::size_t i = 0; i < second.size(); ++i) c += second[i] * ref[i + 50 + lag];
    if (c > best) best = c, best_lag = lag;
  }
  EXPECT_LE(std::abs(best_lag), 5) << "a few samples of codec phase at most";
}

TEST(OpusFileReader, EndsAtOnceForHeadersOnlyAndAfterTheEnd) {
  auto reader = OpusFileReader::from_bytes([] {
    auto s = stream_of({opus_head_packet(), opus_tags_packet("brindle")});
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }());
  ASSERT_TRUE(reader);
  // Reading again after the end must keep giving the empty result, not an error.
  for (int i = 0; i < 3; ++i) {
    auto block = reader->read(48'000);
    ASSERT_TRUE(block);
    EXPECT_FALSE(*block);
  }
  EXPECT_EQ(read_bytes("").error, "") << "an empty file is a stream without samples";
}

TEST(OpusFileReader, FirstPacketIsTheHeaderByPositionNotByContent) {
  // Neither header is decoded whatever it holds; a first packet without "OpusHead" means no pre-skip.
  auto packets = opus_packets(3);
  // Twelve bytes with 0x38 0x01 in the last two, where a real head keeps a pre-skip of 312. Only
  // the missing magic keeps it from counting, so all 2,880 samples must come out.
  std::vector<std::vector<std::uint8_t>> stream{{'N', 'o', 't', 'O', 'p', 'u', 's', '!', 0, 0, 0x38, 0x01}, {'x'}};
  stream.insert(stream.end(), packets.begin(), packets.end());
  auto got = read_bytes(stream_of(stream));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.samples.size(), 3u * 960);

  // A real head with its own pre-skip is honoured, even across packets.
  stream[0] = opus_head_packet(1'500);
  got = read_bytes(stream_of(stream));
  // 1,500 is more than one packet: all 960 samples of the first go, then 540 of the second, which
  // leaves 1,380.
  EXPECT_EQ(got.samples.size(), 3u * 960 - 1'500);
}

TEST(OpusFileReader, ReadPreSkip) {
  auto head = opus_head_packet(0x1234);
  EXPECT_EQ(read_pre_skip(head), 0x1234u);
  // The pre-skip is the little-endian pair at bytes 10 and 11, so 12 bytes are the shortest head
  // that holds it.
  EXPECT_EQ(read_pre_skip(std::span(head).first(12)), 0x1234u);
  EXPECT_EQ(read_pre_skip(std::span(head).first(11)), 0u) << "must be longer than 11 bytes";
  head[7] = 'X';
  EXPECT_EQ(read_pre_skip(head), 0u);
  EXPECT_EQ(read_pre_skip({}), 0u);
}

TEST(OpusFileReader, BadInput) {
  TempDir dir;
  brindle_test::write_tone_track(dir / "good.ogg", 12 * 48'000);
  const std::string good = read_file(dir / "good.ogg");
  const auto pages = brindle_test::parse_pages(good);
  ASSERT_EQ(pages.size(), 5u);  // headers, pages at 5 s and 10 s, the end-of-stream page
  // Samples playable up to a page are its granule less the pre-skip of 312.
  const std::size_t after_5s = 240'000 - 312, after_10s = 480'000 - 312;

  struct Case {
    std::string name;
    std::string file;
    std::string error;  // empty: a normal end
    std::size_t samples;
  };
  std::string flipped = good;
  // Byte 100 falls in the lacing table, as 250 packets need at least 250 entries after the 27
  // fixed header bytes. The flip thus also changes the page length by 64, and still has to be
  // reported as a checksum mismatch.
  flipped[pages[3].offset + 100] ^= 0x40;
  // Drops the first audio page, so the sequence goes from 1 to 3 while each page left has a valid
  // checksum. No sample comes before the error.
  std::string gap = good.substr(0, pages[2].offset) + good.substr(pages[3].offset);
  std::string junk = good.substr(0, pages[3].offset) + "garbage!" + good.substr(pages[3].offset);
  std::string foreign = good;
  foreign[pages[3].offset + 14] = 0x32;  // another serial (and so a CRC that no longer matches)
  // A page cut short by the end of the data is a normal end and only its own samples are lost.
  // Bytes that are there but wrong are an error, even after the end-of-stream page.
  const Case cases[] = {
      {"cut inside the last page", good.substr(0, pages[4].offset + 500), "", after_10s},
      {"cut inside a page header", good.substr(0, pages[3].offset + 10), "", after_5s},
      {"cut right after the capture pattern", good.substr(0, pages[3].offset + 2), "", after_5s},
      {"bad checksum", flipped, "read ogg packet: ogg page checksum mismatch", after_5s},
      {"missing page", gap, "read ogg packet: ogg stream has a gap: a page is missing", 0},
      {"garbage between pages", junk, "read ogg packet: lost sync: capture pattern is not \"OggS\"", after_5s},
      {"garbage at the end", good + "tail", "read ogg packet: lost sync: capture pattern is not \"OggS\"", 576'960 - 312},
      {"not ogg at all", "RIFF\x24\x00\x00\x00WAVEfmt ", "read ogg packet: lost sync: capture pattern is not \"OggS\"", 0},
      {"a page of another stream", foreign, "read ogg packet: ogg page checksum mismatch", after_5s},
  };
  for (const auto& c : cases) {
    const auto got = read_bytes(c.file);
    EXPECT_EQ(got.error, c.error) << c.name;
    // Samples handed out before the error, or all of them at a normal end.
    EXPECT_LE(got.samples.size(), c.samples) << c.name;
    // With an error the count is only bounded from above. 239,688 samples are four blocks of
    // 48,000 and 47,688 more, and the test leaves open whether that partial block is handed out
    // before the error.
    if (c.error.empty()) {
      EXPECT_EQ(got.samples.size(), c.samples) << c.name;
    }
  }
}

// A packet that keeps going over pages is a corrupt file once past 64 KiB, found before the rest
// of it is read.
TEST(OpusFileReader, OversizedPacketIsACorruptFile) {
  const auto head = std::vector<std::vector<std::uint8_t>>{opus_head_packet(), opus_tags_packet("brindle")};
  auto with_packet = [&](std::size_t bytes) {
    auto packets = head;
    packets.emplace_back(bytes, 0xAB);
    return stream_of(packets);
  };
  // Returns the sizes read so far and the error, empty at a normal end. Nothing is decoded at this
  // level, so the 0xAB filler need not be valid Opus.
  auto packet_sizes = [](const std::string& file) {
    std::vector<std::size_t> sizes;
    auto reader = OggPacketReader::from_bytes({file.begin(), file.end()});
    for (;;) {
      auto p = reader.next();
      if (!p) return std::pair{sizes, p.error().format_chain()};
      if (!*p) return std::pair{sizes, std::string()};
      sizes.push_back((*p)->data.size());
    }
  };
  EXPECT_EQ(packet_sizes(with_packet(65'536)).second, "");
  // The last size is the filler packet, after the two headers: exactly 65,536 bytes still pass and
  // one more fails.
  EXPECT_EQ(packet_sizes(with_packet(65'536)).first.back(), 65'536u);
  EXPECT_EQ(packet_sizes(with_packet(65'537)).second, "ogg packet larger than 65536 bytes");

  TempDir dir;
  write_file(dir / "huge.ogg", with_packet(64u << 20));
  // The file is written before the peak is reset and the baseline read, so building 64 MiB of
  // stream does not count as growth.
  brindle_test::reset_peak_rss();
  const long before_kib = brindle_test::status_kib("VmRSS");
  const auto got = read_all(OpusFileReader::open(dir / "huge.ogg"));
  EXPECT_EQ(got.error, "read ogg packet: ogg packet larger than 65536 bytes");
  // Both values are in KiB, so the limit is 8 MiB. Collecting the 64 MiB packet before checking
  // its size would go far past it.
  EXPECT_LT(brindle_test::status_kib("VmHWM") - before_kib, 8 * 1024);
}

TEST(OpusFileReader, PageOfAnotherStreamAndUndecodablePacket) {
  // A second logical stream with a valid checksum.
  const std::string other = stream_of({opus_head_packet()}, 0x11111111);
  // The appended page has a valid checksum, so it gets as far as the serial check. In BadInput the
  // altered serial is reported as a checksum mismatch instead.
  const auto mine = stream_of({opus_head_packet(), opus_tags_packet("brindle"), opus_packets(1)[0]});
  EXPECT_EQ(read_bytes(mine + other).error, "read ogg packet: ogg page of stream 11111111 inside stream 52454331");

  // Code 3 with a frame count of 0 is no Opus packet.
  const auto bad = stream_of({opus_head_packet(), opus_tags_packet("brindle"), {0xFF, 0x00}});
  EXPECT_EQ(read_bytes(bad).error, "decode opus packet: opus_decode_float: corrupted stream (-4)");
}

TEST(OpusFileReader, OpenErrorsAndZeroBlock) {
  auto missing = OpusFileReader::open("/nonexistent/brindle/t.ogg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().format_chain(), "open /nonexistent/brindle/t.ogg: No such file or directory (os error 2)");

  TempDir dir;
  brindle_test::write_tone_track(dir / "t.ogg", 960);
  auto reader = OpusFileReader::open(dir / "t.ogg");
  ASSERT_TRUE(reader);
  // The file is open and has samples to give, so only the block size can cause this failure.
  auto zero = reader->read(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().format_chain(), "read block size must be greater than zero");
}

TEST(OggPacketReader, PacketsCarryTheGranuleOfThePageTheyEndOn) {
  TempDir dir;
  // 250 full frames and 10 samples over make 251 audio packets, the last one padded and alone on
  // the second audio page.
  brindle_test::write_tone_track(dir / "t.ogg", 250 * 960 + 10);
  auto packets = OggPacketReader::open(dir / "t.ogg");
  ASSERT_TRUE(packets);
  std::vector<std::int64_t> granules;
  std::vector<bool> ends;
  for (;;) {
    auto p = packets->next();
    ASSERT_TRUE(p) << p.error().format_chain();
    if (!*p) break;
    granules.push_back((*p)->page_granule);
    ends.push_back((*p)->end_of_stream);
  }
  ASSERT_EQ(granules.size(), 2u + 251);
  EXPECT_EQ(granules[0], 0);
  EXPECT_EQ(granules[1], 0);
  // Index 2 is the first audio packet. It ends at 960 by itself but reports 240,000, the granule
  // of the page it shares with the packets up to index 251.
  EXPECT_EQ(granules[2], 240'000);
  EXPECT_EQ(granules[251], 240'000);
  EXPECT_EQ(granules[252], 240'960);
  EXPECT_TRUE(ends.back());
  EXPECT_EQ(std::count(ends.begin(), ends.end(), true), 1);
}
