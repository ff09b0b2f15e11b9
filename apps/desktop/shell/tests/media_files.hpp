#pragma once
// Real media of the kinds the page plays, made by the system's own writers: Ogg/Opus tracks, the
// video recorder's MP4 (on the simulated capture platform, in real time; fragmented while it
// records, plain once finished) and the two deliverables, a plain MP4 with video and an M4A
// without.
#include <array>
#include <cstdint>
#include <filesystem>

namespace shell_test {

struct MediaFiles {
  std::filesystem::path mic;   // Ogg/Opus, a 440 Hz tone
  std::filesystem::path sys;   // Ogg/Opus, a 660 Hz tone
  std::filesystem::path screen;  // the recorder's screen file, finished (plain MP4)
  std::filesystem::path mp4;   // deliverable with video
  std::filesystem::path m4a;   // deliverable without
};

// The colour (red, green, blue) of the recorder's frames during second `k` of the video: it
// changes every second, so a picture tells which part of the video is shown.
std::array<std::uint8_t, 3> video_colour(int k);

// Writes `seconds` of each into `dir` ("rec_mic.ogg", "rec_sys.ogg", "rec_video.mp4", "rec.mp4",
// "rec.m4a"); the video takes that long to record. Fails the calling test on any error.
MediaFiles make_media_files(const std::filesystem::path& dir, int seconds);

}  // namespace shell_test
