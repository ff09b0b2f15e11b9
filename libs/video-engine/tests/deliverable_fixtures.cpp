/*
 * Makes the inputs for deliverable tests and runs the command-line tools they need. Audio tracks
 * go through the project's own encoder or, for a track without audio, its Ogg page writer; videos
 * come from the ffmpeg program through run_command(). The writers check their steps with ASSERT
 * macros, which end only the helper itself: the calling test is marked as failed but runs on.
 */
#include "deliverable_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

#include "brindle/audio/decode.hpp"
#include "brindle/audio/encoder.hpp"

namespace brindle_test {

namespace audio = brindle::audio;

void write_track(const std::filesystem::path& path, const std::vector<float>& samples) {
  auto encoder = audio::TrackEncoder::create(path);
  ASSERT_TRUE(encoder) << encoder.error().format_chain();
  // The samples go straight into the encoder's own buffer, which encode_pending() then works
  // through; finish() must come last and consumes the encoder.
  auto& pending = encoder->pending();
  pending.insert(pending.end(), samples.begin(), samples.end());
  auto encoded = encoder->encode_pending(false);
  ASSERT_TRUE(encoded) << encoded.error().format_chain();
  auto finished = std::move(*encoder).finish();
  ASSERT_TRUE(finished) << finished.error().format_chain();
}

std::vector<float> sine(double hz, double seconds, float amplitude) {
  // Rounds instead of cutting, so that a product just below a whole number loses no sample; 2.5 s
  // give 120,000.
  const auto n = static_cast<std::size_t>(std::llround(seconds * 48000));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0));
  return out;
}

std::int64_t decoded_length(const std::filesystem::path& path) {
  auto reader = audio::OpusFileReader::open(path);
  if (!reader) return -1;
  std::int64_t n = 0;
  for (;;) {
    auto block = reader->read(48'000);
    // A failed read gives -1, like a failed open, while an empty block is the regular end of the
    // track.
    if (!block) return -1;
    if (!*block) return n;
    n += static_cast<std::int64_t>((*block)->size());
  }
}

void write_header_only_track(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  // The callback writes to out by reference, so out is declared first and outlives the page
  // writer.
  audio::OggPageWriter pages(audio::kTrackSerial, [&](std::span<const std::uint8_t> header,
                                                      std::span<const std::uint8_t> body) -> brindle::Status {
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    return {};
  });
  // Ending the page after each packet puts the two headers on pages of their own.
  ASSERT_TRUE(pages.write_packet(audio::opus_head_packet(), 0, audio::PacketEnd::Page));
  ASSERT_TRUE(pages.write_packet(audio::opus_tags_packet(audio::kTrackVendor), 0, audio::PacketEnd::Page));
}

std::string run_command(const std::string& command) {
  std::string output;
  // Only standard output is caught, and the exit status is not returned. A command that cannot be
  // started gives an empty string.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

void write_cli_video(const std::filesystem::path& path, int frames) {
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v " +
      std::to_string(frames) +
      " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30"
      " -movflags frag_keyframe+empty_moov+default_base_moof '" +
      path.string() + "' && echo ok";
  // The shell prints ok only if ffmpeg succeeded, which makes up for the missing exit status.
  // ffmpeg's own errors go to standard error and do not disturb the comparison.
  ASSERT_EQ(run_command(command), "ok\n") << command;
}

}  // namespace brindle_test
