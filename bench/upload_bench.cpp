// The file relay's upload of a 50 MiB recording to a sink server in a child process: the
// uploading process's peak resident growth over the file's size (one copy in memory, not two or
// three), beside a bare libcurl POST of the same bytes read into memory and sent from there
// without a copy (the floor). Both wall times printed.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "brindle/app/file_relay.hpp"
#include "brindle_test/child_http.hpp"
#include "brindle_test/proc_memory.hpp"
#include "brindle_test/temp_dir.hpp"

namespace {

constexpr std::size_t kSize = 52'428'800;

struct Figure {
  double growth = -1;  // of the file's size
  double seconds = 0;
};

template <class Run>
Figure measure(Run&& run) {
  brindle_test::reset_peak_rss();
  const long before = brindle_test::status_kib("VmRSS");
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak = brindle_test::status_kib("VmHWM");
  if (!ok) return {};
  return {(peak - before) * 1024.0 / static_cast<double>(kSize), seconds};
}

bool bare_post(const std::string& url, const std::filesystem::path& file) {
  std::string bytes(std::filesystem::file_size(file), '\0');
  std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  CURL* h = curl_easy_init();
  if (h == nullptr) return false;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, bytes.data());  // not copied, unlike CURLOPT_COPYPOSTFIELDS
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
  long status = 0;
  const bool ok = curl_easy_perform(h) == CURLE_OK &&
                  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  curl_easy_cleanup(h);
  return ok && bytes.size() == kSize;
}

}  // namespace

int main() {
  brindle_test::TempDir dir("upload-bench");
  const auto file = dir / "recording_deliverable.mp4";
  {
    std::string bytes(kSize, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto sink = brindle_test::ChildHttpServer::sink(dir / "sink.log", 200, R"({"sent":1,"failed":[]})");

  brindle::app::AiSettings account;
  account.server_url = sink.base_url();
  account.server_token = "bench-token";
  std::string failure;
  // A first small upload so libcurl's and the allocator's one-time set-up is not counted.
  std::ofstream(dir / "small.bin") << "x";
  (void)brindle::app::share_recording_file(account, dir / "small.bin", "warm-up", true, {});

  const Figure floor = measure([&] { return bare_post(sink.base_url() + "/bare", file); });
  const Figure relay = measure([&] {
    auto sent = brindle::app::share_recording_file(account, file, "📞 Созвон\n— Parlevo", true, {42});
    if (!sent) failure = sent.error().format_chain();
    return sent.has_value();
  });
  if (relay.growth < 0 || floor.growth < 0) {
    std::fprintf(stderr, "upload failed: %s\n", failure.empty() ? "bare POST" : failure.c_str());
    return 1;
  }
  std::printf("share_recording_file, 50 MiB: peak resident growth %.3f of the file (target at most 1.3), %.3f s\n",
              relay.growth, relay.seconds);
  std::printf("bare libcurl POST from memory, no copy (file read in, then sent): growth %.3f, %.3f s (floor)\n",
              floor.growth, floor.seconds);
  std::printf("50 MiB in %.3f s is %.0f Mbit/s over loopback; the 30 s cap needs about %.1f Mbit/s upstream\n",
              relay.seconds, kSize * 8 / 1e6 / relay.seconds, kSize * 8 / 1e6 / 30.0);
  return 0;
}
