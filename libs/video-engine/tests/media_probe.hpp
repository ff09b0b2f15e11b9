#pragma once
// Looks at video files with tools nobody here wrote: ffprobe and ffmpeg.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brindle_video_test {

struct VideoProbe {
  std::string error;  // empty when ffprobe read the file
  std::string format_name;
  std::string codec_name;
  int width = 0;
  int height = 0;
  std::int64_t frames = 0;    // frames decoded (-count_frames)
  double duration = -1;       // the stream's duration in seconds, -1 when unknown
  double start_time = -1;     // the stream's first presentation time in seconds, -1 when unknown
};

// Runs ffprobe over the first video stream, decoding every frame.
VideoProbe probe_video(const std::filesystem::path& path);

struct Mp4Box {
  std::string type;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // as its header says; the last may reach past the end of a cut-off file
};
// The file's top-level MP4 boxes, in order.
std::vector<Mp4Box> top_level_box_list(const std::filesystem::path& path);
// The types of the file's top-level MP4 boxes, in order ("ftyp", "moov", "moof", "mdat", ...).
std::vector<std::string> top_level_boxes(const std::filesystem::path& path);
// How many top-level boxes of that type the file holds.
std::size_t count_boxes(const std::filesystem::path& path, const std::string& type);

// The first decoded frame at or after `seconds` as RGB24 bytes (3 a pixel, rows top first);
// empty on failure.
std::vector<std::uint8_t> first_frame_rgb(const std::filesystem::path& path, double seconds = 0);

// The presentation times in seconds of the first video stream's packets, in file order; empty on
// failure.
std::vector<double> packet_times(const std::filesystem::path& path);

// One line per packet of the first video stream, in file order, as ffprobe reads them:
// "pts_time,dts_time,duration_time,size,flags"; empty on failure.
std::vector<std::string> packet_table(const std::filesystem::path& path);

// A frame of packed BGRA pixels filled with one colour.
std::vector<std::uint8_t> solid_bgra(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g,
                                     std::uint8_t r);

}  // namespace brindle_video_test
