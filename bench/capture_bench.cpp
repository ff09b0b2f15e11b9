// Capture of a 1280x720 monitor on the X display: how many frames a second one thread can grab
// and turn into packed BGRA, and what share of a CPU the 30-frames-a-second capture costs,
// counting the X server (which does the copy under Xvfb). Run it under scripts/with-services.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "brindle/clock.hpp"
#include "brindle/video/capture.hpp"
#include "brindle/video/frame_source.hpp"

using namespace brindle::video;

namespace {

// The pid of the X server listening on $DISPLAY's socket, found through the socket's inode.
long x_server_pid() {
  const char* display = std::getenv("DISPLAY");
  if (!display || display[0] != ':') return -1;
  std::string number = std::string(display + 1).substr(0, std::string(display + 1).find('.'));
  const std::string path = "/tmp/.X11-unix/X" + number;
  std::ifstream unix_sockets("/proc/net/unix");
  std::string line;
  std::string inode;
  while (std::getline(unix_sockets, line)) {
    if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0) continue;
    // Num RefCount Protocol Flags Type St Inode Path; the listening socket has the accept flag.
    std::istringstream fields(line);
    std::string num, refs, proto, flags, type, st, node;
    fields >> num >> refs >> proto >> flags >> type >> st >> node;
    if (flags == "00010000") {
      inode = node;
      break;
    }
  }
  if (inode.empty()) return -1;
  const std::string target = "socket:[" + inode + "]";
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  long found = -1;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::string fd_dir = "/proc/" + std::string(e->d_name) + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;
    while (dirent* fd = readdir(fds)) {
      char buf[128];
      ssize_t n = readlink((fd_dir + "/" + fd->d_name).c_str(), buf, sizeof buf - 1);
      if (n > 0 && std::string(buf, n) == target) found = pid;
    }
    closedir(fds);
    if (found > 0) break;
  }
  closedir(proc);
  return found;
}

// CPU seconds (user + system) a process has used.
double process_cpu_seconds(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double self_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string monitor_id() {
  for (const CaptureSource& s : list_sources())
    if (s.kind == CaptureSourceKind::Screen) return s.id;
  return {};
}

// Grab + packing of one monitor frame, timed alone: the rate one thread could sustain.
void BM_MonitorFrameGrab(benchmark::State& state) {
  auto platform = x11_capture_platform();
  auto resolved = platform->resolve(monitor_id());
  if (!resolved) return state.SkipWithError(resolved.error().format_chain().c_str());
  auto source = platform->open(*resolved);
  if (!source) return state.SkipWithError(source.error().format_chain().c_str());
  FrameSource& src = **source;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // The source offers a frame once a tick; waiting for it is not part of the cost.
    for (;;) {
      auto waiting = src.try_next_frame();
      if (!waiting) return state.SkipWithError(waiting.error().format_chain().c_str());
      if (*waiting) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto t0 = std::chrono::steady_clock::now();
    auto frame = src.read_frame();
    auto t1 = std::chrono::steady_clock::now();
    src.close_frame();
    if (!frame) return state.SkipWithError(frame.error().format_chain().c_str());
    bytes += frame->bgra.size();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  src.close();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["sustainable_fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MonitorFrameGrab)->UseManualTime()->Iterations(120)->Unit(benchmark::kMillisecond);

// The capture loop on the monitor for 5 seconds with a consumer that keeps up: frames a second
// delivered and the CPU share of this process and of the X server.
void BM_MonitorCaptureLoopCpu(benchmark::State& state) {
  const std::string id = monitor_id();
  const long server = x_server_pid();
  for (auto _ : state) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = brindle::make_channel<CaptureMsg>(4);
    const double self0 = self_cpu_seconds();
    const double server0 = server > 0 ? process_cpu_seconds(server) : 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread capture([&, tx = std::move(tx)]() mutable { capture_loop(id, stop, std::move(tx)); });
    std::uint64_t frames = 0;
    std::string error;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
      std::optional<CaptureMsg> m;
      if (rx.recv_timeout(std::chrono::milliseconds(200), m) != brindle::RecvStatus::Received) continue;
      if (m->kind == CaptureMsg::Kind::Frame) ++frames;
      else error = m->error.empty() ? "source closed" : m->error;
      if (!error.empty()) break;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double self = self_cpu_seconds() - self0;
    const double xs = server > 0 ? process_cpu_seconds(server) - server0 : 0;
    stop->store(true);
    rx.reset();
    capture.join();
    if (!error.empty()) return state.SkipWithError(error.c_str());
    state.counters["fps"] = frames / wall;
    state.counters["cpu_self_pct"] = 100 * self / wall;
    state.counters["cpu_xserver_pct"] = server > 0 ? 100 * xs / wall : -1;
    state.counters["cpu_total_pct"] = 100 * (self + xs) / wall;
    // The loop's pacing delivers fewer than 30 frames a second; the same cost per frame at 30.
    state.counters["cpu_total_pct_at_30fps"] = frames ? 100 * (self + xs) / frames * 30 : 0;
  }
}
BENCHMARK(BM_MonitorCaptureLoopCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "capture_bench needs an X display (run it under scripts/with-services)\n");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
