// The native half of "get_analysis" for a two-hour recording (1,500 transcript lines, a third of
// their characters Cyrillic, 720 KB of JSON): the store's read of the analysis, then its JSON text,
// each beside a reference doing the same work in the same run.
//
// (a) load_analysis_view beside a bare SQLite loop over the same segment rows into strings;
// (b) to_json of the view beside nlohmann::json built from the same view and dump().
// Counters: ours_ms, ref_ms (medians of 31 runs), ratio (ours / ref), bytes of the JSON text.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brindle/app/analysis.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle/storage/transcripts.hpp"
#include "brindle_test/temp_dir.hpp"

namespace {

using namespace brindle;
using namespace brindle::app;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 1500;
// An odd number of runs gives the median a real middle: index 15 of the sorted times has 15 on
// either side.
constexpr int kRuns = 31;

// Times each run separately on a steady clock and takes the middle value, so a cold first run or a
// short stall does not shift the result as it would shift a mean.
double median_ms(const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The page benchmark's transcript: "слово word " repeated 4 to 58 times a line.
std::vector<storage::NewSegment> long_transcript() {
  std::vector<storage::NewSegment> out;
  for (int i = 0; i < kLines; ++i) {
    storage::NewSegment s;
    s.track = i % 3 ? "sys" : "mic";
    s.speaker = i % 3 ? "them-" + std::to_string(i % 2) : "me";
    // Four seconds of speech, then a gap of 0.8 s. The last line starts at 1499 * 4800 = 7,195,200
    // ms, just under two hours.
    s.t_start_ms = i * 4800;
    s.t_end_ms = i * 4800 + 4000;
    s.text = "R1 line " + std::to_string(i) + ": token" + std::to_string(i % 97) + " ";
    // The phrase has 11 characters but 16 bytes in UTF-8, so the longest lines, at 58 repeats,
    // carry 928 bytes of it.
    for (int k = 0; k < 4 + (i % 7) * 9; ++k) s.text += "слово word ";
    out.push_back(std::move(s));
  }
  return out;
}

// A store with one recording, its transcript and a report. A failed step leaves its text in
// `error`, and the benchmarks skip themselves unless that is empty. `dir` is declared before
// `store`, so this reference to the store is dropped before the folder is removed.
struct Fixture {
  brindle_test::TempDir dir{"brindle-analysis-reply-bench"};
  std::shared_ptr<storage::Storage> store;
  std::int64_t id = 0;
  std::string error;

  Fixture() {
    auto opened = storage::Storage::open(dir / "brindle.db");
    if (!opened) {
      error = opened.error().format_chain();
      return;
    }
    store = *opened;
    storage::NewRecording row{"2026-01-01T10:00:00Z", {}, "Созвон", "call", "/m.ogg", "/s.ogg", "none", false};
    auto created = storage::create_recording(*store, row);
    if (!created) {
      error = created.error().format_chain();
      return;
    }
    id = *created;
    auto segments = long_transcript();
    // Both writes are tried even if the first one fails; either failure is enough to fill `error`.
    if (auto st = storage::insert_segments(*store, id, segments); !st) error = st.error().format_chain();
    if (auto st = storage::upsert_report(*store, id, "standup", R"({"summary":"Обсудили план"})", "fake"); !st)
      error = st.error().format_chain();
  }
};

void BM_AnalysisRead(benchmark::State& state) {
  Fixture f;
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    double ours = median_ms([&] { benchmark::DoNotOptimize(load_analysis_view(*f.store, f.id)); });
    // The reference reads segment rows only, while the view also carries status, report and
    // template key, so the ratio includes the cost of those.
    double ref = median_ms([&] {
      // The lock is held until the lambda returns, which is after the statement has been
      // finalized.
      auto db = f.store->lock();
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(**db,
                         "SELECT id, recording_id, track, speaker, t_start_ms, t_end_ms, text FROM transcripts "
                         "WHERE recording_id = ?1 ORDER BY t_start_ms ASC",
                         -1, &stmt, nullptr);
      sqlite3_bind_int64(stmt, 1, f.id);
      std::vector<storage::TranscriptSegment> rows;
      // Copies the text, because SQLite's pointer is good only until the next step. The length
      // comes from SQLite, so the bytes need no search for a terminator.
      auto text = [&](int c) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      };
      while (sqlite3_step(stmt) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1), text(2), text(3),
                        sqlite3_column_int64(stmt, 4), sqlite3_column_int64(stmt, 5), text(6)});
      sqlite3_finalize(stmt);
      benchmark::DoNotOptimize(rows);
    });
    state.counters["ours_ms"] = ours;
    state.counters["ref_ms"] = ref;
    state.counters["ratio"] = ours / ref;
  }
}
// One iteration is enough, since median_ms repeats the work 31 times itself.
BENCHMARK(BM_AnalysisRead)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AnalysisJson(benchmark::State& state) {
  Fixture f;
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  // Loaded once, outside the timed part, so the figures hold only the making of JSON text and no
  // database reads.
  auto view = load_analysis_view(*f.store, f.id);
  if (!view) return state.SkipWithError(view.error().format_chain().c_str());
  for (auto _ : state) {
    std::size_t bytes = 0;
    double ours = median_ms([&] { bytes = to_json(*view).size(); });
    double ref = median_ms([&] {
      // Building the tree belongs to the measured cost: it copies each string out of the view
      // before dump() writes it.
      nlohmann::json segments = nlohmann::json::array();
      for (const auto& s : view->segments)
        segments.push_back({{"id", s.id}, {"recording_id", s.recording_id}, {"track", s.track}, {"speaker", s.speaker},
                            {"t_start_ms", s.t_start_ms}, {"t_end_ms", s.t_end_ms}, {"text", s.text}});
      // Absent optional values become empty strings here, and commitments and error are fixed, so
      // the reference covers the same keys without further lookups.
      nlohmann::json j = {{"status", view->status}, {"report_json", view->report_json.value_or("")}, {"template_key", view->template_key.value_or("")},
                          {"segments", std::move(segments)}, {"commitments", nlohmann::json::array()},
                          {"analysis_error", nullptr}};
      benchmark::DoNotOptimize(j.dump());
    });
    state.counters["ours_ms"] = ours;
    state.counters["ref_ms"] = ref;
    state.counters["ratio"] = ours / ref;
    state.counters["bytes"] = static_cast<double>(bytes);
  }
}
BENCHMARK(BM_AnalysisJson)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
