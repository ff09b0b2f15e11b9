// One start-up maintenance pass as start-up waits for it (orphan adoption, the list of videos to
// make plain after the signal, then retention) over 10,000 recordings, 1,000 of them failed
// screen recordings with a video left beside their tracks and 1,000 with a video past its
// retention age. The figure stands beside the 5-second budget start-up waits; it is the
// store's synchronous writes (each adoption and each cleared column commits on its own) and the
// file deletions, so the disk is named with it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "brindle/app/app_state.hpp"
#include "brindle/app/maintenance.hpp"
#include "brindle/encoding.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle_test/disk_kind.hpp"
#include "brindle_test/temp_dir.hpp"

namespace bs = brindle::storage;

namespace {

constexpr int kRows = 10'000;
constexpr int kOrphans = 1'000;  // rows 1..1000
constexpr int kDue = 1'000;      // rows 1001..2000
const auto kNow = brindle::app::Clock::now();

struct World {
  brindle_test::TempDir dir{"brindle-maintenance-bench"};
  std::shared_ptr<bs::Storage> store;
  sqlite3* raw = nullptr;

  World() {
    store = bs::Storage::open(dir / "brindle.db").value();
    std::string recent = brindle::rfc3339_utc(kNow - std::chrono::hours(2)).value();
    std::string old = brindle::rfc3339_utc(kNow - std::chrono::days(40)).value();
    for (int i = 1; i <= kRows; ++i) {
      std::string base = path(i);
      bool due = i > kOrphans && i <= kOrphans + kDue;
      (void)bs::create_recording(*store, {due ? old : recent, std::nullopt, std::nullopt, "cloud", base + "_mic.ogg",
                                          base + "_sys.ogg", i <= kOrphans + kDue ? "screen" : "none", false});
    }
    sqlite3_open((dir / "brindle.db").c_str(), &raw);
    sqlite3_busy_timeout(raw, 5000);
  }
  std::string path(int i) const { return (dir / fmt::format("rec{:05}", i)).string(); }

  // Back to the state before a pass: orphans unlinked and failed, due rows pointing at their files.
  void reset() {
    sqlite3_exec(raw,
                 fmt::format("BEGIN; UPDATE recordings SET status = 'error', video_path = NULL, video_error = NULL "
                             "WHERE id <= {0}; UPDATE recordings SET status = 'finalized' WHERE id > {0}; "
                             "UPDATE recordings SET video_path = replace(mic_path, '_mic.ogg', '_video.mp4') "
                             "WHERE id > {0} AND id <= {1}; COMMIT;",
                             kOrphans, kOrphans + kDue)
                     .c_str(),
                 nullptr, nullptr, nullptr);
    for (int i = 1; i <= kOrphans + kDue; ++i) {
      std::FILE* f = std::fopen((path(i) + "_video.mp4").c_str(), "w");
      if (f) std::fclose(f);
    }
  }
};

World& world() {
  static World w;
  return w;
}

void BM_maintenance_pass(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
    (void)brindle::app::adopt_orphaned_videos(*w.store);
    (void)brindle::app::recorded_video_paths(*w.store);  // the plain pass's list, read before the signal
    (void)brindle::app::run_retention_pass(*w.store, kNow);
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_maintenance_pass)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

class BudgetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
        pass_ms = r.real_accumulated_time / static_cast<double>(r.iterations) * 1e3;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double pass_ms = -1;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  world();
  std::printf("database: %d recordings, %d orphaned videos, %d videos due; disk: %s\n", kRows, kOrphans, kDue,
              brindle_test::disk_kind(world().dir.path()).c_str());
  BudgetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.pass_ms >= 0) {
    std::printf("maintenance pass: %.0f ms of the %lld ms start-up budget%s\n", reporter.pass_ms,
                static_cast<long long>(brindle::app::kMaintenanceBudget.count()),
                reporter.pass_ms <= static_cast<double>(brindle::app::kMaintenanceBudget.count()) ? ""
                                                                                                   : "  OVER (finishes in the background)");
  }
  // What the last pass did, so the figure is known to be of the whole work.
  auto count = [](const char* sql) {
    sqlite3_stmt* st = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(world().raw, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  };
  std::printf("after the last pass: %ld adopted, %ld due videos unlinked\n",
              count("SELECT count(*) FROM recordings WHERE video_error = 'interrupted' AND video_path IS NOT NULL"),
              count("SELECT count(*) FROM recordings WHERE capture_kind = 'screen' AND status = 'finalized' "
                    "AND video_path IS NULL"));
  benchmark::Shutdown();
}
