#pragma once
// Inputs of deliverable builds: track files written by the track writer and short H.264 videos.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brindle_test {

// A track file holding `samples` 48 kHz mono samples.
void write_track(const std::filesystem::path& path, const std::vector<float>& samples);
std::vector<float> sine(double hz, double seconds, float amplitude = 0.5f);
// How many samples the track reader gives for the file.
std::int64_t decoded_length(const std::filesystem::path& path);
// A track file with both header pages and no audio packet.
void write_header_only_track(const std::filesystem::path& path);

// A fragmented MP4 (H.264, 30 fps, 160x120) of `frames` frames made by the ffmpeg command line.
void write_cli_video(const std::filesystem::path& path, int frames);

// Runs a shell command; its standard output.
std::string run_command(const std::string& command);

}  // namespace brindle_test
