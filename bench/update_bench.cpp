// The updater on a 100 MB release: (a) the minisign check of a prehashed ("ED") signature beside
// a bare BLAKE2b-512 over the same bytes (the check's floor), with the minisign command's own
// check timed for information; (b) install_update of it from a server in a child process: the
// installing process's peak resident growth over the artifact's size.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>
#include <string>

#include "brindle/encoding.hpp"
#include "brindle/sodium_init.hpp"
#include "brindle/update/minisign.hpp"
#include "brindle/update/updater.hpp"
#include "brindle_test/child_http.hpp"
#include "brindle_test/proc_memory.hpp"
#include "brindle_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
// Decimal megabytes: 100,000,000 bytes. The printed rate divides this by 1e6, and install_growth
// divides the measured memory by it.
constexpr std::size_t kSize = 100'000'000;

// The order of the fields matters: artifact is built from dir, and members are initialised in the
// order they are declared.
struct Release {
  brindle_test::TempDir dir{"update-bench"};
  fs::path artifact = dir / "app.bin";
  std::string bytes;
  std::string signature;
  std::string pubkey;
};

// Registered benchmarks receive nothing but their State, so main hands them the release through
// this pointer. It must be set before RunSpecifiedBenchmarks and points at a local of main.
Release* release = nullptr;
// The maximum stands for "no successful run yet". The first timed pass replaces it, and main
// leaves out the comparison while either figure still holds it, for example when a filter ran just
// one benchmark.
double best_verify = std::numeric_limits<double>::max();
double best_hash = std::numeric_limits<double>::max();

// Quotes a path for the shell commands below, so spaces survive. The path itself must hold no
// single quote.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Needs libsodium initialised and the minisign tool on the PATH; a non-zero exit from either
// command gives false.
bool make_release(Release& r) {
  r.bytes.resize(kSize);
  randombytes_buf(r.bytes.data(), r.bytes.size());
  brindle_test::write_file(r.artifact, r.bytes);
  const fs::path pub = r.dir / "k.pub", sec = r.dir / "k.sec";
  // -W makes a key without a password, so the signing step can run unattended.
  if (std::system(("minisign -G -W -p " + q(pub) + " -s " + q(sec) + " >/dev/null").c_str()) != 0) return false;
  // The signature lands beside the artifact with ".minisig" added to its name. Its trusted comment
  // carries the same version as the manifest in install_growth.
  if (std::system(("minisign -S -s " + q(sec) + " -m " + q(r.artifact) + " -t 'version 0.1.14' >/dev/null").c_str()) != 0)
    return false;
  r.signature = brindle_test::read_file(r.artifact.string() + ".minisig");
  // The whole key file is encoded, comment line included, and parse_public_key and the updater's
  // config both take this form.
  r.pubkey = brindle::base64_encode(brindle_test::read_file(pub));
  return !r.signature.empty();
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Times run() alone and keeps the fastest pass in best: passes of 0.12, 0.10 and 0.11 s leave
// 0.10. A false result ends the benchmark with an error before its time is counted.
template <class F>
void timed(benchmark::State& state, double& best, F&& run) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) {
      state.SkipWithError("failed");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
    // The benchmarks are registered with UseManualTime, so the library reports what is set here.
    state.SetIterationTime(s);
  }
}

void BM_verify_minisign(benchmark::State& state) {
  // Parsed outside the timed part. A key that fails to parse makes the lambda return false, which
  // timed reports as an error.
  auto key = brindle::update::parse_public_key(release->pubkey);
  timed(state, best_verify, [&] {
    return key && brindle::update::verify_minisign(*key, bytes_of(release->bytes), release->signature).has_value();
  });
}

void BM_blake2b_512(benchmark::State& state) {
  timed(state, best_hash, [&] {
    // The largest output is 64 bytes, which is the 512-bit form; the null key makes it a plain
    // hash.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes_of(release->bytes).data(), release->bytes.size(), nullptr, 0);
    // Keeps the compiler from dropping a hash nobody reads.
    benchmark::DoNotOptimize(hash);
    return true;
  });
}

BENCHMARK(BM_verify_minisign)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_blake2b_512)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

struct NoRestart : brindle::app::AppHandle {
  brindle::Status emit(std::string_view, std::string) override { return {}; }
  std::shared_ptr<brindle::app::AppState> state() override { return nullptr; }
  brindle::Status request_restart() override { return {}; }
};

// Peak resident growth of install_update over the artifact's size; negative on failure.
double install_growth(Release& r) {
  brindle_test::TempDir served("update-bench-served");
  fs::copy_file(r.artifact, served / "app.bin");
  auto server = brindle_test::ChildHttpServer::serve_folder(served.path());
  // Written once the server is up, because the download address contains its base URL. The
  // signature field is the base64 of the entire .minisig file.
  nlohmann::json manifest = {{"version", "0.1.14"},
                             {"platforms", {{"linux-x86_64", {{"url", server.base_url() + "/app.bin"},
                                                              {"signature", brindle::base64_encode(r.signature)}}}}}};
  brindle_test::write_file(served / "latest.json", manifest.dump());
  fs::create_directory(r.dir / "bin");
  const fs::path program = r.dir / "bin" / "app";
  brindle_test::write_file(program, "old");
  // The bench's own copy is dropped so the figure counts only what the install holds.
  std::string().swap(r.bytes);
  std::atomic<std::int64_t> recording{0};
  NoRestart handle;
  brindle::update::UpdaterConfig config;
  config.endpoint = server.base_url() + "/latest.json";
  config.pubkey = r.pubkey;
  config.current_version = "0.1.13";
  config.allow_loopback_http = true;
  config.program_path = program;
  // Earlier work in this process held the full artifact, so the old high-water mark has to be
  // cleared, after the copy is released, or it would hide the install's own peak.
  brindle_test::reset_peak_rss();
  const long before = brindle_test::status_kib("VmRSS");
  auto done = brindle::update::install_update(config,
                                              recording, handle);
  const long peak = brindle_test::status_kib("VmHWM");
  if (!done) {
    std::fprintf(stderr, "install_update: %s\n", done.error().format_chain().c_str());
    return -1;
  }
  // The status figures are in KiB: a rise of 97,656 KiB is 99,999,744 bytes, a growth of about
  // 1.000.
  return (peak - before) * 1024.0 / static_cast<double>(kSize);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  brindle::ensure_sodium();
  Release r;
  if (!make_release(r)) {
    std::fprintf(stderr, "could not make and sign the 100 MB release\n");
    return 1;
  }
  release = &r;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto t0 = std::chrono::steady_clock::now();
  // This time also covers starting the process and reading the file, unlike the in-memory check
  // above.
  const int rc = std::system(("minisign -V -q -p " + q(r.dir / "k.pub") + " -m " + q(r.artifact)).c_str());
  const double command = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  if (best_verify < std::numeric_limits<double>::max() && best_hash < std::numeric_limits<double>::max())
    std::printf("verify 100 MB \"ED\": %.3f s (%.0f MB/s), bare BLAKE2b-512 %.3f s, ratio %.3f (target at most 1.1); "
                "minisign -V %.3f s%s\n",
                best_verify, kSize / 1e6 / best_verify, best_hash, best_verify / best_hash, command,
                rc == 0 ? "" : " (failed)");
  // Must come after the benchmarks, since it empties the bytes they read through the release
  // pointer.
  const double growth = install_growth(r);
  if (growth < 0) return 1;
  std::printf("install_update of 100 MB: peak resident growth %.3f of the artifact (target at most 1.2)\n", growth);
  return 0;
}
