/*
 * Tests how a track is cut into chunks for speech-to-text: encoding one chunk, planning the
 * pieces, and splitting a whole file. split_for_stt returns a small file untouched; a larger one
 * is decoded, planned into pieces and encoded again, with pieces that are too big halved. The
 * helpers read Ogg pages directly and count decoded samples, so results are checked by structure
 * and length rather than by fixed audio bytes. Shrunken limits let tracks of a few seconds follow
 * the same path as long ones.
 */
#include "brindle/ai/stt_chunk.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "brindle/audio/decode.hpp"
#include "brindle_test/temp_dir.hpp"
#include "brindle_test/track_fixture.hpp"

namespace brindle::ai {
namespace {

// One minute in samples at 48 kHz, which is 2,880,000.
constexpr std::uint64_t kMinute = 48000 * 60;

// The top byte is cast before its shift: as a promoted int, a value of 0x80 or more would not fit
// after moving 24 bits.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }

struct Page {
  std::uint8_t flags;
  std::uint64_t granule;
  std::uint32_t serial;
  std::vector<std::uint8_t> body;
};

// Ogg pages as they lie in the file (RFC 3533 layout).
std::vector<Page> pages_of(const std::vector<std::uint8_t>& f) {
  std::vector<Page> out;
  // 27 bytes is the fixed part of a page header. A shorter remainder at the end of the file is
  // ignored.
  for (std::size_t at = 0; at + 27 <= f.size();) {
    // ASSERT macros return void and cannot be used in a function that returns a value, hence
    // EXPECT here.
    EXPECT_EQ(std::string(f.begin() + at, f.begin() + at + 4), "OggS");
    Page p;
    p.flags = f[at + 5];
    p.granule = le32(&f[at + 6]) | static_cast<std::uint64_t>(le32(&f[at + 10])) << 32;
    p.serial = le32(&f[at + 14]);
    std::size_t segs = f[at + 26], len = 0;
    // The page stores no body length. It is the sum of the segment table, whose entries follow the
    // fixed header.
    for (std::size_t i = 0; i < segs; ++i) len += f[at + 27 + i];
    std::size_t body = at + 27 + segs;
    p.body.assign(f.begin() + body, f.begin() + body + len);
    out.push_back(std::move(p));
    at = body + len;
  }
  return out;
}

// Samples a chunk decodes to (the reader drops the pre-skip).
std::uint64_t decoded_samples(const std::vector<std::uint8_t>& bytes) {
  auto reader = audio::OpusFileReader::from_bytes(bytes);
  EXPECT_TRUE(reader) << reader.error().format_chain();
  std::uint64_t n = 0;
  while (true) {
    auto block = reader->read(48000);
    EXPECT_TRUE(block);
    // An empty optional marks the end of the stream. An error also leaves the loop, after the
    // EXPECT above has recorded it.
    if (!block || !*block) break;
    n += (*block)->size();
  }
  return n;
}

// A file of n encoded samples holds whole 20 ms frames; decoding drops the pre-skip.
std::uint64_t chunk_samples(std::uint64_t n) { return (n + 959) / 960 * 960 - 312; }

TEST(SttChunkEncode, HundredSamplesMakeThreePages) {
  // TMPDIR points at a private folder during the call, so anything the encoder leaves behind shows
  // up in the emptiness check. It is unset before the first ASSERT, which could leave the test
  // early.
  brindle_test::TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  // Less than one 960-sample frame, so the encoder has to pad. The result is a header page, a tags
  // page and a single audio page.
  std::vector<float> samples(100, 0.25f);
  auto bytes = encode_stt_chunk(samples);
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(bytes) << bytes.error().format_chain();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));  // its temporary folder is gone

  auto pages = pages_of(*bytes);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin() + 14, bytes->begin() + 18),
            (std::vector<std::uint8_t>{0x31, 0x43, 0x54, 0x53}));
  for (const auto& p : pages) EXPECT_EQ(p.serial, kSttChunkSerial);
  EXPECT_EQ(pages[0].flags, 0x02);  // beginning of stream
  EXPECT_EQ(pages[0].granule, 0u);
  // The numbers are little-endian: 0x38, 0x01 is the pre-skip of 312 that chunk_samples subtracts,
  // and 0x80, 0xBB is the rate of 48000.
  EXPECT_EQ(pages[0].body, (std::vector<std::uint8_t>{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01,
                                                     0x80, 0xBB, 0, 0, 0, 0, 0}));
  std::string tags(pages[1].body.begin(), pages[1].body.end());
  // The explicit length is needed because the literal contains zero bytes. It adds up as 8 for the
  // magic, 4 for a length of 17, 17 characters and 4 for the empty comment list.
  EXPECT_EQ(tags, std::string("OpusTags\x11\0\0\0parlevo-stt-chunk\0\0\0\0", 33));
  EXPECT_EQ(pages[1].flags, 0);
  EXPECT_EQ(pages[1].granule, 0u);
  EXPECT_EQ(pages[2].flags, 0x04);  // end of stream
  // The position counts the full padded frame, not the 100 samples put in.
  EXPECT_EQ(pages[2].granule, 960u);
}

TEST(SttChunkEncode, OnePacketPerPageAndToolsAcceptTheFile) {
  // Five samples past two seconds need a frame of their own: 96005 samples take 101 frames, not
  // 100.
  std::vector<float> samples(48000 * 2 + 5);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
  auto bytes = encode_stt_chunk(samples);
  ASSERT_TRUE(bytes);
  auto pages = pages_of(*bytes);
  ASSERT_EQ(pages.size(), 2u + 101u);
  for (std::size_t i = 2; i < pages.size(); ++i) EXPECT_EQ(pages[i].granule, (i - 1) * 960) << i;
  EXPECT_EQ(pages.back().flags & 0x04, 0x04);
  // 101 frames hold 96960 samples, and without the 312 of pre-skip 96648 remain.
  EXPECT_EQ(decoded_samples(*bytes), chunk_samples(samples.size()));

  brindle_test::TempDir dir;
  brindle_test::write_file(dir / "c.ogg", std::string(bytes->begin(), bytes->end()));
  std::string cmd = "opusinfo " + (dir / "c.ogg").string() + " >/dev/null 2>&1";
  // Needs the opusinfo program on the PATH; without it the shell returns a non-zero status and
  // this check fails.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The default limits cut every twenty minutes. An exact multiple leaves no empty piece at the end,
// while one sample more adds a piece of one sample.
TEST(SttChunkPlan, PiecesOfTwentyMinutes) {
  struct Case {
    std::uint64_t total;
    std::vector<std::int64_t> offsets_ms;
    std::uint64_t last_samples;
  } cases[] = {
      {20 * kMinute - 1, {0}, 20 * kMinute - 1},
      {20 * kMinute, {0}, 20 * kMinute},
      {20 * kMinute + 1, {0, 1'200'000}, 1},
      {45 * kMinute, {0, 1'200'000, 2'400'000}, 5 * kMinute},
      {120 * kMinute, {0, 1'200'000, 2'400'000, 3'600'000, 4'800'000, 6'000'000}, 20 * kMinute},
  };
  for (const auto& c : cases) {
    auto pieces = plan_stt_pieces(c.total);
    std::vector<std::int64_t> offsets;
    for (auto p : pieces) offsets.push_back(stt_offset_ms(p.start_sample));
    EXPECT_EQ(offsets, c.offsets_ms) << c.total;
    EXPECT_EQ(pieces.back().samples, c.last_samples);
  }
  EXPECT_TRUE(plan_stt_pieces(0).empty());
  // There are 48 samples to a millisecond and the division rounds down, so one sample past twenty
  // minutes still gives 1,200,000, and 47 samples give 0.
  EXPECT_EQ(stt_offset_ms(57'600'001), 1'200'000);
  EXPECT_EQ(stt_offset_ms(47), 0);
}

TEST(SttChunkSplit, SmallFilesAreSentAsTheyAre) {
  // Bytes that cannot be decoded show that a file at or under the limit is passed on without being
  // opened.
  std::vector<std::uint8_t> junk(5000, 0xAB);
  auto at_limit = split_for_stt(junk, {.max_bytes = 5000});
  ASSERT_TRUE(at_limit);
  ASSERT_EQ(at_limit->size(), 1u);
  EXPECT_EQ((*at_limit)[0].bytes, junk);
  EXPECT_EQ((*at_limit)[0].offset_ms, 0);
  // One byte more and the file is decoded: junk is no Ogg stream.
  auto over = split_for_stt(junk, {.max_bytes = 4999});
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().format_chain().starts_with("decode ogg for chunking: read ogg packet: "))
      << over.error().format_chain();
}

TEST(SttChunkSplit, AboveTheLimitTheTrackIsReEncoded) {
  auto track = test::make_track(48000 * 3 + 100);
  const std::uint64_t total = chunk_samples(48000 * 3 + 100);  // what the track decodes to

  auto under = split_for_stt(track, {.max_bytes = track.size() + 1});
  auto at = split_for_stt(track, {.max_bytes = track.size()});
  ASSERT_TRUE(under && at);
  // The limit is inclusive: a file of exactly max_bytes is still returned byte for byte.
  EXPECT_EQ((*under)[0].bytes, track);
  EXPECT_EQ((*at)[0].bytes, track);

  auto above = split_for_stt(track, {.max_bytes = track.size() - 1});
  ASSERT_TRUE(above) << above.error().format_chain();
  // One byte over the limit forces a new encoding, but three seconds lie far below the default
  // piece length, so there is still only one chunk.
  ASSERT_EQ(above->size(), 1u);
  EXPECT_NE((*above)[0].bytes, track);
  EXPECT_EQ((*above)[0].offset_ms, 0);
  EXPECT_EQ(pages_of((*above)[0].bytes)[0].serial, kSttChunkSerial);
  // The track decodes to 144648 samples, which fill 151 frames again, so the second encoding loses
  // no further length.
  EXPECT_EQ(decoded_samples((*above)[0].bytes), chunk_samples(total));
}

// The real proportions shrunk: a second of audio stands for twenty minutes, so six and a bit
// seconds stand for a track of just over two hours.
TEST(SttChunkSplit, LongTrackInPiecesWithOffsets) {
  // A whole piece of 48000 samples may be halved, but its halves of 24000 are not above the
  // threshold and stay as they are, whatever their size.
  const SttChunkLimits limits{.max_bytes = 2000, .piece_samples = 48000, .halve_above_samples = 24000};
  auto track = test::make_track(48000 * 6 + 4000);
  const std::uint64_t total = chunk_samples(48000 * 6 + 4000);  // 6 s and 4488 samples
  auto chunks = split_for_stt(track, limits);
  ASSERT_TRUE(chunks) << chunks.error().format_chain();
  // Every whole piece encodes above 2000 bytes and is halved; the short last one is not.
  std::vector<std::int64_t> offsets;
  std::vector<std::uint64_t> samples;
  for (const auto& c : *chunks) {
    offsets.push_back(c.offset_ms);
    samples.push_back(decoded_samples(c.bytes));
  }
  EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000,
                                                5500, 6000}));
  // Six pieces give twelve halves. Each half of 24000 samples fills 25 frames exactly and decodes
  // to 23688.
  std::vector<std::uint64_t> expected(12, chunk_samples(24000));
  // The 4488 samples left over take 5 frames, or 4800 samples, and decode to 4488 again.
  expected.push_back(chunk_samples(total - 6 * 48000));
  EXPECT_EQ(samples, expected);
  EXPECT_GT(chunks->back().bytes.size(), 0u);
  EXPECT_LT(chunks->back().bytes.size(), 2000u);

  // Without halving: one chunk per piece, as planned.
  auto whole = split_for_stt(track, {.max_bytes = 2000, .piece_samples = 48000, .halve_above_samples = 48000});
  ASSERT_TRUE(whole);
  // The plan is made from the decoded length of 292488 samples, not from the 292000 that were
  // encoded, because the splitter sees only decoded audio.
  auto plan = plan_stt_pieces(total, {.piece_samples = 48000});
  ASSERT_EQ(whole->size(), plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ((*whole)[i].offset_ms, stt_offset_ms(plan[i].start_sample));
    EXPECT_EQ(decoded_samples((*whole)[i].bytes), chunk_samples(plan[i].samples));
  }
}

TEST(SttChunkSplit, HeadersOnlyAndCorruptTails) {
  std::vector<std::uint8_t> empty_track;
  // The writer hands over each page as a header and a body, and appending both in turn builds the
  // file in memory.
  audio::OggPageWriter pages(0x1234, [&](std::span<const std::uint8_t> h, std::span<const std::uint8_t> b) -> Status {
    empty_track.insert(empty_track.end(), h.begin(), h.end());
    empty_track.insert(empty_track.end(), b.begin(), b.end());
    return {};
  });
  ASSERT_TRUE(pages.write_packet(audio::opus_head_packet(), 0, audio::PacketEnd::Page));
  // The tags packet also ends the stream, so the file is well formed but holds no audio.
  ASSERT_TRUE(pages.write_packet(audio::opus_tags_packet("x"), 0, audio::PacketEnd::Stream));
  auto only_headers = split_for_stt(empty_track, {.max_bytes = 10});
  ASSERT_TRUE(only_headers) << only_headers.error().format_chain();
  ASSERT_EQ(only_headers->size(), 1u);
  // The file is over the 10-byte limit but decodes to no samples, so there is nothing to plan. The
  // original is returned as the only chunk, not an empty list.
  EXPECT_EQ((*only_headers)[0].bytes, empty_track);

  auto track = test::make_track(48000);
  auto corrupt = track;
  corrupt[corrupt.size() - 30] ^= 0x5A;  // the last page's checksum no longer matches
  auto r = split_for_stt(corrupt, {.max_bytes = 100});
  // One damaged page fails the whole split; the pieces before it are not returned.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().format_chain().starts_with("decode ogg for chunking: read ogg packet: "))
      << r.error().format_chain();
}

}  // namespace
}  // namespace brindle::ai
