/*
 * Examines media files in two ways: by running ffprobe or ffmpeg through a shell and parsing what
 * they print, and by walking the MP4 box headers directly. The walk needs no decoder, so it also
 * works on files that FFmpeg refuses. Failures come back as an error text or an empty result, not
 * as exceptions, and callers have to check for them.
 */
#include "media_probe.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <stdlib.h>
#include <unistd.h>

namespace brindle_video_test {
namespace {

// Single quotes keep spaces and characters such as $ from the shell; the path itself must not
// contain a single quote.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Returns what the command wrote to stdout, read to its end before pclose waits for the process.
// The status is 0 only when the command ended with exit code 0, and -1 when the pipe could not be
// opened.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  *status = ::pclose(pipe);
  return out;
}

// ffprobe prints some numbers as JSON strings, such as "100", so both forms are accepted. A
// missing key or a text that is no number, such as "N/A", gives the fallback.
double number_or(const nlohmann::json& j, const char* key, double fallback) {
  if (!j.contains(key)) return fallback;
  const auto& v = j[key];
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    try {
      return std::stod(v.get<std::string>());
    } catch (...) {
    }
  }
  return fallback;
}

}  // namespace

VideoProbe probe_video(const std::filesystem::path& path) {
  VideoProbe p;
  int status = 0;
  // Warnings about a cut-off last fragment go to a file of their own, apart from the JSON.
  char messages[] = "/tmp/brindle-ffprobe-XXXXXX";
  // mkstemp creates the file and writes its real name into the array. The descriptor is closed at
  // once because the shell opens the file again by name.
  const int fd = ::mkstemp(messages);
  if (fd >= 0) ::close(fd);
  std::string out = run("ffprobe -v error -count_frames -select_streams v:0 "
                        "-show_entries stream=codec_name,width,height,nb_read_frames,start_time,duration "
                        "-show_entries format=format_name -of json " +
                            quoted(path) + " 2>" + messages,
                        &status);
  std::string errors;
  if (std::ifstream in(messages); in) errors.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(messages);
  // The messages matter only when ffprobe fails. With exit code 0 they are dropped, so a file that
  // is cut off but readable still has an empty error.
  if (status != 0) {
    p.error = errors.empty() ? "ffprobe failed" : errors;
    return p;
  }
  try {
    auto j = nlohmann::json::parse(out);
    p.format_name = j.value("/format/format_name"_json_pointer, std::string());
    if (!j.contains("streams") || j["streams"].empty()) {
      p.error = "no video stream: " + out;
      return p;
    }
    const auto& s = j["streams"][0];
    p.codec_name = s.value("codec_name", "");
    p.width = s.value("width", 0);
    p.height = s.value("height", 0);
    p.frames = static_cast<std::int64_t>(number_or(s, "nb_read_frames", 0));
    p.duration = number_or(s, "duration", -1);
    p.start_time = number_or(s, "start_time", -1);
  } catch (const std::exception& e) {
    p.error = std::string("unreadable ffprobe output: ") + e.what() + ": " + out;
  }
  return p;
}

// Each step reads a box header, a 32-bit big-endian size and a four-letter type, and jumps by that
// size to the next one. The contents are never read, and an unreadable file gives an empty list.
std::vector<Mp4Box> top_level_box_list(const std::filesystem::path& path) {
  std::vector<Mp4Box> boxes;
  std::error_code ec;
  const std::uint64_t file_size = std::filesystem::file_size(path, ec);
  if (ec) return boxes;
  std::ifstream in(path, std::ios::binary);
  std::uint64_t pos = 0;
  while (pos + 8 <= file_size) {
    in.seekg(static_cast<std::streamoff>(pos));
    unsigned char h[16];
    if (!in.read(reinterpret_cast<char*>(h), 8)) break;
    std::uint64_t size = (std::uint64_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    std::string type(reinterpret_cast<char*>(h + 4), 4);
    // Size 1 means that the real size follows the type as a 64-bit number.
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(h + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
    } else if (size == 0) {
      // Size 0 means that the box runs to the end of the file.
      size = file_size - pos;
    }
    // A box is never smaller than its own 8-byte header. Going on with a size of 0 here would keep
    // the loop at the same place forever.
    if (size < 8) break;
    boxes.push_back({type, pos, size});
    pos += size;
  }
  return boxes;
}

std::vector<std::string> top_level_boxes(const std::filesystem::path& path) {
  std::vector<std::string> types;
  for (const auto& b : top_level_box_list(path)) types.push_back(b.type);
  return types;
}

std::size_t count_boxes(const std::filesystem::path& path, const std::string& type) {
  std::size_t n = 0;
  for (const auto& b : top_level_boxes(path)) n += b == type;
  return n;
}

std::vector<std::uint8_t> first_frame_rgb(const std::filesystem::path& path, double seconds) {
  int status = 0;
  // With -ss after -i, ffmpeg decodes from the start and drops frames before that time, so the
  // position is exact and not tied to a keyframe. A time past the last frame gives no bytes.
  std::string out = run("ffmpeg -nostdin -v error -i " + quoted(path) + " -ss " + std::to_string(seconds) +
                            " -frames:v 1 -f rawvideo -pix_fmt rgb24 -",
                        &status);
  if (status != 0) return {};
  return {out.begin(), out.end()};
}

namespace {

// Splits at newlines and leaves out empty lines; the last line needs no newline. "a\n\nb" gives
// "a" and "b".
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    if (end > pos) lines.push_back(out.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<double> packet_times(const std::filesystem::path& path) {
  int status = 0;
  std::string out = run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                            quoted(path) + " 2>/dev/null",
                        &status);
  std::vector<double> times;
  if (status != 0) return times;
  for (const auto& line : lines_of(out)) {
    try {
      times.push_back(std::stod(line));
    } catch (...) {
      // One line without a readable time empties the whole result, so a caller never gets a list
      // with gaps.
      return {};
    }
  }
  return times;
}

std::vector<std::string> packet_table(const std::filesystem::path& path) {
  int status = 0;
  std::string out = run("ffprobe -v error -select_streams v:0 "
                        "-show_entries packet=pts_time,dts_time,duration_time,size,flags -of csv=p=0 " +
                            quoted(path) + " 2>/dev/null",
                        &status);
  if (status != 0) return {};
  return lines_of(out);
}

std::vector<std::uint8_t> solid_bgra(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g,
                                     std::uint8_t r) {
  // Widened before multiplying, so large sizes do not overflow 32 bits.
  std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    // Opaque alpha.
    px[i + 3] = 255;
  }
  return px;
}

}  // namespace brindle_video_test
