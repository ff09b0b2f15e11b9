// Deliverables built with FFmpeg, checked with ffprobe and by decoding: streams and container,
// channel placement, the unchanged video bit stream and its shift, and failed builds.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>

#include "brindle/encoding.hpp"
#include "brindle/video/deliverable.hpp"
#include "brindle/video/deliverable_sink.hpp"
#include "brindle/video/mp4_writer.hpp"
#include "brindle_test/temp_dir.hpp"
#include "deliverable_fixtures.hpp"
#include "media_probe.hpp"

namespace brindle::video {
namespace {

namespace fs = std::filesystem;
using brindle_test::read_file;
using brindle_test::run_command;
using brindle_test::sine;
using brindle_test::TempDir;
using brindle_test::write_cli_video;
using brindle_test::write_header_only_track;
using brindle_test::write_track;

// ffprobe's flat output ("streams.stream.0.codec_name=\"aac\"") as key -> value.
std::map<std::string, std::string> probe(const fs::path& path) {
  // Only the fields the tests look at are requested. If ffprobe prints nothing the map is empty,
  // and a lookup with [] then yields an empty string that fails the comparison.
  const std::string out = run_command(
      "ffprobe -v error -show_entries format=format_name,nb_streams:stream=index,codec_type,codec_name,"
      "sample_rate,channels,start_time,bit_rate -of flat '" + path.string() + "'");
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign, so a value may hold further ones; lines without any are
    // skipped.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // The flat format quotes strings but not numbers: "aac" loses its quotes, 2 stays as it is.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    fields[line.substr(0, eq)] = value;
  }
  return fields;
}

struct Packet {
  std::string data;
  double pts = 0;  // seconds
  // Equality looks at the bytes alone. A deliverable shifts the video in time, so its packets must
  // still equal those of the source; the tests compare pts separately.
  bool operator==(const Packet& o) const { return data == o.data; }
};

// Video packets in file order and the audio as one sample vector per channel, at full length.
struct Demuxed {
  std::vector<Packet> video;
  std::vector<float> left, right;
};

// Every packet of the file's video stream and the decoded samples of its audio stream.
Demuxed demux(const fs::path& path) {
  Demuxed out;
  AVFormatContext* in = nullptr;
  // A file that cannot be opened gives an empty result, so callers check sizes before they trust a
  // comparison of two results.
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(in, nullptr);
  // A missing stream gives a negative index, which matches no packet below.
  const int v = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVCodecContext* dec = nullptr;
  // Without an audio stream dec stays null, and the guards below keep drain() from being called.
  if (a >= 0) {
    const AVCodec* codec = avcodec_find_decoder(in->streams[a]->codecpar->codec_id);
    dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, in->streams[a]->codecpar);
    avcodec_open2(dec, codec, nullptr);
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    // Takes frames until the decoder wants more input or has ended; one packet need not give
    // exactly one frame.
    while (avcodec_receive_frame(dec, frame) == 0) {
      // Planar float keeps each channel in its own buffer, left in data[0] and right in data[1].
      // The audio must therefore be stereo.
      EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
      const auto* l = reinterpret_cast<const float*>(frame->data[0]);
      const auto* r = reinterpret_cast<const float*>(frame->data[1]);
      out.left.insert(out.left.end(), l, l + frame->nb_samples);
      out.right.insert(out.right.end(), r, r + frame->nb_samples);
    }
  };
  while (av_read_frame(in, pkt) >= 0) {
    if (pkt->stream_index == v) {
      // Copies the bytes, since the packet is released at the end of each round. pts is counted in
      // ticks of the stream's time base: 512 ticks of 1/15360 s are 1/30 s.
      out.video.push_back(Packet{std::string(reinterpret_cast<const char*>(pkt->data), pkt->size),
                                 pkt->pts * av_q2d(in->streams[v]->time_base)});
    } else if (pkt->stream_index == a) {
      // Draining after each packet keeps the decoder ready to accept the next.
      avcodec_send_packet(dec, pkt);
      drain();
    }
    av_packet_unref(pkt);
  }
  if (dec) {
    // A null packet tells the decoder that the input has ended, so that it hands out the frames it
    // still holds back.
    avcodec_send_packet(dec, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  // Does nothing when dec is null, as for a file without audio.
  avcodec_free_context(&dec);
  avformat_close_input(&in);
  return out;
}

// Power of one frequency over a window (Goertzel), per sample.
double tone_power(const std::vector<float>& x, double hz, std::size_t from, std::size_t to) {
  // Clamps the end to the samples present; from must lie within them.
  to = std::min(to, x.size());
  // Assumes 48 kHz audio, the rate the tests expect from each deliverable.
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / 48000.0);
  double s1 = 0, s2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double s = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // Squared magnitude divided by the window length. For a pure tone it still grows with the
  // window: amplitude 0.5 over 81,600 samples gives about 5100. Compare two powers only over the
  // same window, as the tests do.
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(std::max<std::size_t>(to - from, 1));
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  to = std::min(to, x.size());
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  // An empty window counts as silence. A sine of amplitude 0.5 has an rms of about 0.354.
  return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// Each test gets a fresh directory and these paths, but no files: a test writes the inputs it
// needs. dir must stay the first member, because the paths after it are built from it.
class DeliverableFfmpeg : public ::testing::Test {
 protected:
  TempDir dir{"deliverable-ff"};
  fs::path mic = dir / "r_mic.ogg";
  fs::path sys = dir / "r_sys.ogg";
  fs::path video = dir / "r_video.mp4";
  fs::path out_mp4 = dir / "r_deliverable.mp4";
  fs::path out_m4a = dir / "r_deliverable.m4a";
};

TEST_F(DeliverableFfmpeg, TwoTonesBesideTheCopiedVideo) {
  // The microphone ends half a second before the system track, which gives the padding check below
  // something to look at.
  write_track(mic, sine(440, 2.0));
  write_track(sys, sine(1000, 2.5));
  write_cli_video(video, 45);
  // Offsets are in units of 100 ns, so this is 0.5 s, the shift the video must show.
  const std::int64_t offset = 5'000'000;
  auto built = write_deliverable(video, mic, sys, out_mp4, offset);
  ASSERT_TRUE(built) << built.error().format_chain();
  // A finished build leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(deliverable_temp_path(out_mp4)));

  auto p = probe(out_mp4);
  EXPECT_EQ(p["format.nb_streams"], "2");
  EXPECT_EQ(p["streams.stream.0.codec_type"], "audio");  // audio first
  EXPECT_EQ(p["streams.stream.0.codec_name"], "aac");
  EXPECT_EQ(p["streams.stream.0.sample_rate"], "48000");
  EXPECT_EQ(p["streams.stream.0.channels"], "2");
  // The encoder only aims at its bit rate, hence the wide tolerance around 128 kbit/s.
  EXPECT_NEAR(std::stod(p["streams.stream.0.bit_rate"]), 128'000, 20'000);
  EXPECT_EQ(p["streams.stream.1.codec_type"], "video");
  EXPECT_EQ(p["streams.stream.1.codec_name"], "h264");
  // Plain MPEG-4: one moov, no fragments.
  EXPECT_EQ(brindle_video_test::count_boxes(out_mp4, "moov"), 1u)
      << ::testing::PrintToString(brindle_video_test::top_level_boxes(out_mp4));
  EXPECT_EQ(brindle_video_test::count_boxes(out_mp4, "moof"), 0u);
  // mvex announces fragments and sits inside moov, where a count of top-level boxes would miss it,
  // so the whole file is searched for its name.
  EXPECT_EQ(read_file(out_mp4).find("mvex"), std::string::npos);

  // The audio leads the video by the offset, give or take a frame and the encoder's priming.
  const double start_gap = std::stod(p["streams.stream.1.start_time"]) - std::stod(p["streams.stream.0.start_time"]);
  // The tolerance is one video frame plus one AAC frame of 1024 samples: 0.0333 + 0.0213, about
  // 0.055 s.
  EXPECT_NEAR(start_gap, 0.5, 1.0 / 30 + 1024.0 / 48000) << start_gap;

  const Demuxed source = demux(video);
  const Demuxed result = demux(out_mp4);
  // Checked first, so that two empty results cannot pass as equal.
  ASSERT_EQ(source.video.size(), 45u);
  EXPECT_EQ(result.video, source.video);  // same bytes, packet by packet
  // The comparison above does not end the test when it fails, so the loop stops at the shorter
  // list.
  for (std::size_t i = 0; i < std::min(source.video.size(), result.video.size()); ++i)
    EXPECT_NEAR(result.video[i].pts - source.video[i].pts, 0.5, 1e-3) << i;

  // Microphone left, system right; the shorter microphone is padded with silence.
  ASSERT_GE(result.left.size(), 118'000u);
  // 2.5 s at 48 kHz are 120,000 samples; the range allows for what the encoder adds or trims at
  // the ends.
  EXPECT_LE(result.left.size(), 121'000u);
  // The window runs from 0.1 s to 1.8 s, inside both tones and clear of their edges. A factor of
  // 100 is 20 dB, so a little crosstalk from lossy coding passes but swapped or mixed channels do
  // not.
  EXPECT_GT(tone_power(result.left, 440, 4800, 86'400), 100 * tone_power(result.left, 1000, 4800, 86'400));
  EXPECT_GT(tone_power(result.right, 1000, 4800, 86'400), 100 * tone_power(result.right, 440, 4800, 86'400));
  // Samples 100,000 to 115,000 lie after the microphone's end at 96,000 and before the system
  // track's at 120,000: the left must be silent while the right still sounds.
  EXPECT_LT(rms(result.left, 100'000, 115'000), 0.01);
  EXPECT_GT(rms(result.right, 100'000, 115'000), 0.2);
}

// The recorder's own video file: the writer's timeline starts at zero, and the stored first time
// (12,345,678 on the recording clock, kept as 1234 ms) puts it back in place beside the audio.
TEST_F(DeliverableFfmpeg, RecorderVideoThroughTheMp4Writer) {
  write_track(mic, sine(440, 2.0));
  write_track(sys, sine(1000, 2.0));
  const std::int64_t first_pts = 12'345'678;
  {
    auto writer = Mp4Writer::create(video, 320, 240, 30, 4'000'000);
    ASSERT_TRUE(writer) << writer.error().format_chain();
    for (int i = 0; i < 30; ++i) {
      // Each frame gets its own colour; 29 x 8 = 232 still fits a byte.
      const auto level = static_cast<std::uint8_t>(i * 8);
      const auto frame = brindle_video_test::solid_bgra(320, 240, level, 255 - level, 128);
      // Timestamps start at first_pts instead of zero and advance by a thirtieth of a second in
      // 100 ns units.
      auto written = writer->write_frame(frame, 320, 240, first_pts + i * 333'333);
      ASSERT_TRUE(written) << written.error().format_chain();
    }
    // Finishing consumes the writer, and the block ends its life before the file is read.
    auto finished = std::move(*writer).finish();
    ASSERT_TRUE(finished) << finished.error().format_chain();
  }
  // Integer division cuts the time to whole milliseconds: 12,345,678 becomes 1234 ms, or
  // 12,340,000 units. That is the 1.234 s expected below.
  const std::int64_t offset = first_pts / 10'000 * 10'000;
  auto built = write_deliverable(video, mic, sys, out_mp4, offset);
  ASSERT_TRUE(built) << built.error().format_chain();

  auto p = probe(out_mp4);
  EXPECT_EQ(p["streams.stream.0.codec_name"], "aac");
  EXPECT_EQ(p["streams.stream.1.codec_name"], "h264");
  const double start_gap = std::stod(p["streams.stream.1.start_time"]) - std::stod(p["streams.stream.0.start_time"]);
  EXPECT_NEAR(start_gap, 1.234, 1.0 / 30 + 1024.0 / 48000) << start_gap;
  const Demuxed source = demux(video);
  const Demuxed result = demux(out_mp4);
  // All 30 frames must have reached the file, or the comparison with the deliverable would prove
  // little.
  ASSERT_EQ(source.video.size(), 30u);
  EXPECT_EQ(result.video, source.video);
  EXPECT_GT(tone_power(result.left, 440, 4800, 86'400), 100 * tone_power(result.left, 1000, 4800, 86'400));
  EXPECT_GT(tone_power(result.right, 1000, 4800, 86'400), 100 * tone_power(result.right, 440, 4800, 86'400));
}

TEST_F(DeliverableFfmpeg, AudioOnlyGivesOneAacStream) {
  write_track(mic, sine(440, 1.0));
  write_track(sys, sine(1000, 1.0));
  // No video path means an audio-only build.
  auto built = write_deliverable(std::nullopt, mic, sys, out_m4a, 0);
  ASSERT_TRUE(built) << built.error().format_chain();
  auto p = probe(out_m4a);
  EXPECT_EQ(p["format.nb_streams"], "1");
  EXPECT_EQ(p["streams.stream.0.codec_name"], "aac");
  EXPECT_EQ(p["streams.stream.0.channels"], "2");
  const Demuxed result = demux(out_m4a);
  // The tracks last one second, so the window ends at 40,000 samples, about 0.83 s.
  EXPECT_GT(tone_power(result.right, 1000, 4800, 40'000), 100 * tone_power(result.right, 440, 4800, 40'000));
}

// The FFmpeg muxer behind a sink that refuses float input, as another encoder might.
class FloatRefusingSink final : public DeliverableSink {
 public:
  // Takes over the inner sink; all calls but the refused one are passed on to it unchanged.
  explicit FloatRefusingSink(std::unique_ptr<DeliverableSink> inner) : inner_(std::move(inner)) {}
  Result<std::uint32_t> add_audio_stream() override { return inner_->add_audio_stream(); }
  Status set_audio_input(std::uint32_t stream, AudioInputType type) override {
    // The refusal comes before the inner sink hears of the type, so it can still be given another
    // one.
    if (type == AudioInputType::Float) return fail("float refused");
    return inner_->set_audio_input(stream, type);
  }
  Result<VideoPassthrough> open_video_passthrough(const fs::path& path) override {
    return inner_->open_video_passthrough(path);
  }
  Status begin_writing() override { return inner_->begin_writing(); }
  Status write_audio(std::uint32_t stream, std::span<const std::uint8_t> bytes, std::int64_t start,
                     std::int64_t duration) override {
    return inner_->write_audio(stream, bytes, start, duration);
  }
  Status write_video(std::uint32_t stream, VideoSample sample, std::int64_t time) override {
    // The sample is moved on, not copied.
    return inner_->write_video(stream, std::move(sample), time);
  }
  Status finalize() override { return inner_->finalize(); }

 private:
  std::unique_ptr<DeliverableSink> inner_;
};

TEST_F(DeliverableFfmpeg, Pcm16InputGivesTheSameAacStream) {
  write_track(mic, sine(440, 1.0));
  write_track(sys, sine(1000, 1.0));
  // The sink is opened on the final path itself, and the test reads the result from there.
  auto inner = open_ffmpeg_deliverable_sink(out_m4a, "mp4");
  ASSERT_TRUE(inner) << inner.error().format_chain();
  {
    // The sink goes out of scope before the file is probed, so nothing holds the output open by
    // then.
    FloatRefusingSink sink(std::move(*inner));
    auto built = write_deliverable_to(sink, std::nullopt, mic, sys, 0);
    // Success here means that the build went on with another input type after float was refused.
    ASSERT_TRUE(built) << built.error().format_chain();
  }
  auto p = probe(out_m4a);
  EXPECT_EQ(p["streams.stream.0.codec_name"], "aac");
  EXPECT_EQ(p["streams.stream.0.sample_rate"], "48000");
  EXPECT_EQ(p["streams.stream.0.channels"], "2");
  const Demuxed result = demux(out_m4a);
  // The same channel check as with float input: a wrong sample conversion or swapped channels
  // would lose the tone.
  EXPECT_GT(tone_power(result.left, 440, 4800, 40'000), 100 * tone_power(result.left, 1000, 4800, 40'000));
  EXPECT_GT(tone_power(result.right, 1000, 4800, 40'000), 100 * tone_power(result.right, 440, 4800, 40'000));
}

TEST_F(DeliverableFfmpeg, EmptyTracksStillCarryTheWholeVideo) {
  write_header_only_track(mic);
  write_header_only_track(sys);
  write_cli_video(video, 10);
  // 2,000,000 units of 100 ns shift the video by 0.2 s, even though there is no audio to shift it
  // against.
  auto built = write_deliverable(video, mic, sys, out_mp4, 2'000'000);
  ASSERT_TRUE(built) << built.error().format_chain();
  // The MP4 muxer leaves out a track without samples: the file holds the video alone.
  auto p = probe(out_mp4);
  EXPECT_EQ(p["format.nb_streams"], "1");
  EXPECT_EQ(p["streams.stream.0.codec_name"], "h264");
  const Demuxed source = demux(video);
  const Demuxed result = demux(out_mp4);
  EXPECT_EQ(result.video, source.video);
  ASSERT_FALSE(result.video.empty());
  // The shift must survive in the packet times although the file has no second stream.
  EXPECT_NEAR(result.video[0].pts, 0.2, 1e-3);
  EXPECT_TRUE(result.left.empty());
}

TEST_F(DeliverableFfmpeg, CrashLeftoverIsReplaced) {
  write_track(mic, sine(440, 0.5));
  write_track(sys, sine(1000, 0.5));
  const fs::path temp = deliverable_temp_path(out_m4a);
  // The temporary file belongs in the same directory as the output.
  EXPECT_EQ(temp.parent_path(), out_m4a.parent_path());
  // Stands in for what an interrupted build leaves; the next build must neither fail on it nor
  // keep it.
  brindle_test::write_file(temp, "cut off by a crash");
  auto built = write_deliverable(std::nullopt, mic, sys, out_m4a, 0);
  ASSERT_TRUE(built) << built.error().format_chain();
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(probe(out_m4a)["streams.stream.0.codec_name"], "aac");
}

// A failed rebuild names its step and leaves the earlier deliverable as it was.
TEST_F(DeliverableFfmpeg, FailuresKeepTheEarlierDeliverable) {
  write_track(mic, sine(440, 0.5));
  write_track(sys, sine(1000, 0.5));
  write_cli_video(video, 5);
  ASSERT_TRUE(write_deliverable(video, mic, sys, out_mp4, 0));
  // The bytes of a good build, compared again after each failure.
  const std::string earlier = read_file(out_mp4);
  ASSERT_FALSE(earlier.empty());

  const fs::path garbage = dir / "garbage.bin";
  brindle_test::write_file(garbage, std::string(2048, 'z'));
  const fs::path audio_only = dir / "audio_only.m4a";
  // A valid media file without a video stream, so that opening it works and the step after that
  // fails.
  ASSERT_TRUE(write_deliverable(std::nullopt, mic, sys, audio_only, 0));
  // The byte 0xff occurs nowhere in valid UTF-8. The underscore ends the hex escape, as it is no
  // hex digit.
  const fs::path bad_name = dir / std::string("bad\xff_deliverable.mp4");

  struct Case {
    const char* name;
    std::optional<fs::path> video;
    fs::path mic, sys;
    fs::path out;
    // The outermost message of the error chain, which names the failed step; the causes below it
    // are only printed.
    std::string outer;
  };
  // Each case spoils one argument of the build that just succeeded. The video messages are the
  // same texts under FFmpeg, and the tests pin them literally.
  const std::vector<Case> cases{
      {"video never received a frame", dir / "none_video.mp4", mic, sys, out_mp4,
       "MFCreateSourceReaderFromURL (video passthrough)"},
      {"video is not a media file", garbage, mic, sys, out_mp4, "MFCreateSourceReaderFromURL (video passthrough)"},
      {"video file without video", audio_only, mic, sys, out_mp4, "GetCurrentMediaType (video native)"},
      {"missing mic track", video, dir / "none_mic.ogg", sys, out_mp4,
       "open mic track " + (dir / "none_mic.ogg").string()},
      {"corrupt sys track", video, mic, garbage, out_mp4, "decode sys chunk"},
      {"output name not UTF-8", video, mic, sys, bad_name, "path is not valid UTF-8: " + utf8_lossy(bad_name.string())},
  };
  for (const auto& c : cases) {
    auto built = write_deliverable(c.video, c.mic, c.sys, c.out, 0);
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().outer(), c.outer) << c.name << ": " << built.error().format_chain();
    // Holds for the bad output name too, where the build was aimed at another path.
    EXPECT_EQ(read_file(out_mp4), earlier) << c.name;
    // A failed build must clean up its temporary file as well.
    EXPECT_FALSE(fs::exists(deliverable_temp_path(c.out))) << c.name;
  }
}

}  // namespace
}  // namespace brindle::video
