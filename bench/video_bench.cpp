// CPU cost of recording a 1280x720 display whose content keeps moving, at 30 frames a second,
// beside the ffmpeg tool grabbing the same display with the same x264 settings in the same run.
// Needs an X display (run it through scripts/with-services). Prints its figures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "brindle/clock.hpp"
#include "brindle/video/mp4_writer.hpp"
#include "brindle/video/recorder.hpp"
#include "brindle/video/sources.hpp"
#include "brindle_test/temp_dir.hpp"
#include "brindle_test/test_window.hpp"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that ffmpeg
// inherits this process's environment, DISPLAY included.
extern char** environ;

namespace {

using namespace brindle::video;
constexpr int kSeconds = 20;

// User and system time together: 3.25 s of user time and 1.5 s of system time give 4.75.
double cpu_seconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF sums all threads of this process, so work done on the recorder's own threads is
// counted too.
double self_cpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpu_seconds(r);
}

// cores is CPU seconds per wall second, so 1.0 means one core kept busy throughout. For ffmpeg,
// main fills in frames afterwards from the finished file.
struct Figures {
  double cores = 0;
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
};

Figures record_ours(const std::string& source_id, const std::filesystem::path& out) {
  // The capture thread reports dropped frames on standard error when it ends.
  std::filesystem::path log = out.parent_path() / "recorder.log";
  fflush(stderr);
  // Keeps the real standard error open under another number, so it can be put back after the
  // recording.
  int saved = dup(STDERR_FILENO);
  int fd = open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  // The redirection holds for the whole process, so other threads' messages also go to the log
  // until it is undone.
  dup2(fd, STDERR_FILENO);
  close(fd);

  // Both clocks start before the recorder does and are read after stop(), so set-up and finishing
  // the file count in the CPU time and the wall time alike.
  const double cpu0 = self_cpu();
  const auto t0 = std::chrono::steady_clock::now();
  auto rec = VideoRecorder::start(source_id, out, brindle::qpc_now_ns(), [](std::uint64_t) {}, [](std::string) {});
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  VideoOutcome outcome = rec ? std::move(*rec).stop() : VideoOutcome{};
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = self_cpu() - cpu0;

  // Restored after stop(), because the capture thread writes its dropped-frame report as it ends
  // and that line has to reach the log.
  dup2(saved, STDERR_FILENO);
  close(saved);
  if (!rec) fmt::print("recorder did not start: {}\n", rec.error().format_chain());
  if (outcome.error) fmt::print("recording ended with: {}\n", *outcome.error);

  Figures f;
  // For example, 9 CPU seconds over 20 wall seconds is 0.45 cores.
  f.cores = cpu / wall;
  f.frames = outcome.frames;
  std::string text;
  if (FILE* in = fopen(log.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
    fclose(in);
  }
  std::smatch m;
  // Without such a line dropped stays 0. The pattern stops at "frame", so it fits singular and
  // plural: "capture dropped 12 frames" gives 12.
  if (std::regex_search(text, m, std::regex("capture dropped ([0-9]+) frame"))) f.dropped = std::stoull(m[1]);
  return f;
}

Figures record_ffmpeg(const std::filesystem::path& out) {
  // main has already returned if DISPLAY is unset, so this is not null here.
  const char* display = std::getenv("DISPLAY");
  // A keyframe at least every two seconds' worth of frames; at 30 a second that is 60. The
  // force_key_frames expression below asks for one each second on top of that.
  const std::string gop = std::to_string(2 * kVideoFps);
  // Rate, preset, tune, bit rate and container flags come from the recorder's own constants, so
  // changing them there changes both sides of the comparison.
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab",
                                   "-framerate", std::to_string(kVideoFps), "-video_size", "1280x720",
                                   "-i", std::string(display) + "+0,0", "-t", std::to_string(kSeconds),
                                   "-c:v", "libx264", "-preset", std::string(kX264Preset), "-tune",
                                   std::string(kX264Tune), "-b:v", std::to_string(kVideoBitrate), "-g", gop,
                                   "-forced-idr", "1", "-force_key_frames", "expr:gte(t,n_forced*1)",
                                   "-pix_fmt", "yuv420p", "-movflags", std::string(kMovFlags),
                                   "-min_frag_duration", "1000000", out.string()};
  // These pointers lead into the strings of args, which must stay unchanged until the spawn. The
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
    fmt::print("ffmpeg could not start\n");
    return {};
  }
  int status = 0;
  rusage r{};
  // wait4 rather than waitpid, because it also returns the resource usage of this one child.
  wait4(pid, &status, 0, &r);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Figures f;
  f.cores = cpu_seconds(r) / wall;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fmt::print("ffmpeg failed (status {})\n", status);
  return f;
}

// Video frames in the file, counted by ffprobe; 0 when it cannot read the file.
std::uint64_t frames_in(const std::filesystem::path& file) {
  // Counts packets without decoding them. The csv option p=0 drops the section name, leaving a
  // bare number for strtoull.
  const std::string command = "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                              "stream=nb_read_packets -of csv=p=0 '" + file.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  char buf[64] = {};
  // If ffprobe prints nothing, no line is read and the result is 0.
  const bool read = fgets(buf, sizeof buf, pipe) != nullptr;
  pclose(pipe);
  return read ? std::strtoull(buf, nullptr, 10) : 0;
}

// The machine is shared: the load around the run says how far its figures can be trusted.
std::string load_average() {
  std::string text;
  if (FILE* in = fopen("/proc/loadavg", "r")) {
    char buf[128] = {};
    if (fgets(buf, sizeof buf, in)) text = buf;
    fclose(in);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    fmt::print("video_bench: skipped, no X display (run it through scripts/with-services)\n");
    // A missing display counts as a skip, not a failure, hence the zero exit code.
    return 0;
  }
  brindle_test::TestWindowOptions o;
  o.title = brindle_test::unique_window_title("video bench");
  o.width = 1280;
  o.height = 720;
  o.animate = true;
  std::string why;
  auto window = brindle_test::TestWindow::open(o, &why);
  if (!window) {
    fmt::print("video_bench: test window failed: {}\n", why);
    return 1;
  }
  // Takes the first screen listed. ffmpeg grabs 1280x720 from the display's top left corner, so
  // the two sides compare fairly when this screen covers that same area.
  std::string monitor;
  for (const auto& s : list_sources())
    if (s.kind == CaptureSourceKind::Screen) {
      monitor = s.id;
      break;
    }
  if (monitor.empty()) {
    fmt::print("video_bench: no monitor listed\n");
    return 1;
  }

  brindle_test::TempDir dir("brindle-video-bench");
  // Read before the first recording and again when printing, so the two values bracket both runs.
  const std::string load_before = load_average();
  Figures ours = record_ours(monitor, dir / "ours_video.mp4");
  // Runs after our recording has finished, so the two encoders do not compete for the processor.
  Figures theirs = record_ffmpeg(dir / "ffmpeg_video.mp4");
  theirs.frames = frames_in(dir / "ffmpeg_video.mp4");
  // Counted from the file itself, as a cross-check on the number the recorder reports.
  const std::uint64_t ours_in_file = frames_in(dir / "ours_video.mp4");
  const std::uint64_t expected = static_cast<std::uint64_t>(kSeconds) * kVideoFps;
  fmt::print("load average before: {}; after: {}\n", load_before, load_average());
  fmt::print("recording 1280x720 with moving content, {} s at {} fps ({} frames expected)\n", kSeconds, kVideoFps,
             expected);
  fmt::print("ours:   {:.3f} CPU cores on average, {} frames written ({:.1f} a second; {} in the file), {} dropped "
             "by the capture\n",
             ours.cores, ours.frames, ours.frames / double(kSeconds), ours_in_file, ours.dropped);
  fmt::print("ffmpeg: {:.3f} CPU cores on average, {} frames written ({:.1f} a second) (x11grab, libx264 {} / {}, "
             "same bit rate and keyframes)\n",
             theirs.cores, theirs.frames, theirs.frames / double(kSeconds), kX264Preset, kX264Tune);
  // ffmpeg's figure is 0 when it could not start, and there is then nothing to divide by.
  if (theirs.cores > 0) {
    fmt::print("ratio ours/ffmpeg: {:.3f} (target at most 1.15, at least 29 frames a second, no dropped frames)\n",
               ours.cores / theirs.cores);
    // Corrects for unequal frame counts: at 0.5 cores each, 600 frames against 500 give a plain
    // ratio of 1.0 but 0.833 per frame.
    if (ours.frames > 0 && theirs.frames > 0)
      fmt::print("ratio per frame written: {:.3f}\n",
                 (ours.cores / double(ours.frames)) / (theirs.cores / double(theirs.frames)));
  }
  return 0;
}
