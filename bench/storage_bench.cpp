// The store's reads beside the same statements run straight through SQLite on the same
// connection, with 10,000 recordings and 100,000 transcript segments; and the time to store the
// transcript of a two-hour call, which is disk-bound (every statement commits on its own).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "brindle/encoding.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle/storage/transcripts.hpp"
#include "brindle_test/disk_kind.hpp"
#include "brindle_test/temp_dir.hpp"

namespace bs = brindle::storage;

namespace {

// Times four store reads against hand-written SQLite equivalents and prints how many times slower
// the store is. The reads share one database, built on the first call of world(), which main makes
// before the benchmarks run so that filling it is not timed. Each BM_x has a BM_raw_x partner that
// must ask for the same rows and build the same structs, or the ratio means nothing. RatioReporter
// gathers the best time by function name, and main pairs the names to print the ratios. The insert
// benchmark has no partner and writes to a separate database.
constexpr int kRecordings = 10'000;
constexpr int kTranscribed = 100;             // recordings with a transcript
constexpr int kSegmentsEach = 1'000;          // 100,000 segments in all
constexpr int kLessons = 500;                 // lesson reports, 5 mistakes each
constexpr int kTwoHourSegments = 1'500;

// The column order is fixed: raw_recording reads these by index, 0 for id to 17 for is_lesson. The
// trailing space lets the callers append their FROM clause.
constexpr const char* kSelectRecording =
    "SELECT id, uuid, started_at_utc, duration_ms, status, source_app, window_title, mode, "
    "mic_path, sys_path, error, capture_kind, video_path, video_error, deliverable_path, "
    "video_first_pts_ms, analysis_error, is_lesson ";
// Rows are stored with one track after the other, so the ordering by start time has real merging
// to do.
constexpr const char* kSelectSegments =
    "SELECT id, recording_id, track, speaker, t_start_ms, t_end_ms, text "
    "FROM transcripts WHERE recording_id = ?1 ORDER BY t_start_ms ASC";
// The inner query takes the lesson reports with the highest recording ids: a limit of 10 picks
// 9991 to 10000, which hold 50 mistakes. Equal totals are ordered by category, which keeps the
// result order fixed.
constexpr const char* kLessonStats =
    "SELECT category, COUNT(*) AS total, COUNT(DISTINCT recording_id) AS lessons "
    "FROM lesson_mistakes WHERE recording_id IN ("
    "SELECT recording_id FROM reports WHERE template_key = 'english_lesson' "
    "ORDER BY recording_id DESC LIMIT ?1) GROUP BY category ORDER BY total DESC, category ASC";

struct World {
  brindle_test::TempDir dir{"brindle-bench"};
  std::shared_ptr<bs::Storage> storage;
};

// The static is set once, by the first caller, and later calls return the same object. The lambda
// must not call world() itself, since the static is still being initialised then.
World& world() {
  static World* w = [] {
    auto* w = new World;
    auto opened = bs::Storage::open(w->dir / "brindle.db");
    if (!opened) {
      std::fprintf(stderr, "open: %s\n", opened.error().format_chain().c_str());
      std::exit(1);
    }
    w->storage = *opened;
    // Filled in one transaction of our own: the fixture, not what is measured.
    auto db = w->storage->lock();
    // The raw connection is valid here while db holds the store's lock, which lasts until the
    // lambda returns.
    sqlite3* c = **db;
    // Without this, each of the more than 200,000 inserts below would commit on its own.
    sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* rec = nullptr;
    sqlite3_prepare_v2(c,
                       "INSERT INTO recordings (started_at_utc, duration_ms, status, window_title, mic_path, sys_path, "
                       "capture_kind, uuid, video_path) VALUES (?1, 3600000, 'ready', 'Созвон с клиентом', ?2, ?3, "
                       "'screen', ?4, ?5)",
                       -1, &rec, nullptr);
    for (int i = 1; i <= kRecordings; ++i) {
      std::string stem = fmt::format("/home/user/.local/share/ru.brindle.desktop/recordings/2024-05-01T10-00-{:05}Z", i);
      std::string mic = stem + "_mic.ogg", sys = stem + "_sys.ogg", video = stem + "_video.mp4";
      std::string uuid = brindle::uuid_v4();
      // The literal outlives the statement, so SQLite may keep its pointer. The strings built for
      // each row die at the end of the pass, so those are bound as SQLITE_TRANSIENT, which makes
      // SQLite copy them.
      sqlite3_bind_text(rec, 1, "2024-05-01T10:00:00Z", -1, SQLITE_STATIC);
      sqlite3_bind_text(rec, 2, mic.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(rec, 3, sys.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(rec, 4, uuid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(rec, 5, video.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(rec);
      // A stepped statement must be reset before it can be bound and run for the next row.
      sqlite3_reset(rec);
    }
    sqlite3_finalize(rec);
    sqlite3_stmt* seg = nullptr;
    sqlite3_stmt* fts = nullptr;
    sqlite3_prepare_v2(c,
                       "INSERT INTO transcripts (recording_id, track, speaker, t_start_ms, t_end_ms, text) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       -1, &seg, nullptr);
    sqlite3_prepare_v2(c, "INSERT INTO transcripts_fts(rowid, text) VALUES (?1, ?2)", -1, &fts, nullptr);
    const std::string text = "ну давайте тогда до пятницы согласуем бюджет и пришлём договор";
    for (int r = 1; r <= kTranscribed; ++r) {
      for (int s = 0; s < kSegmentsEach; ++s) {
        // Both tracks interleaved, stored mic first as the pipeline does.
        bool mic = s < kSegmentsEach / 2;
        // The mic half takes the even slots and the sys half the odd ones, 3 s apart: s = 0, 1
        // start at 0 and 6000 ms, s = 500, 501 at 3000 and 9000 ms.
        std::int64_t start = (mic ? s * 2 : (s - kSegmentsEach / 2) * 2 + 1) * 3000;
        sqlite3_bind_int64(seg, 1, r);
        sqlite3_bind_text(seg, 2, mic ? "mic" : "sys", -1, SQLITE_STATIC);
        sqlite3_bind_text(seg, 3, mic ? "me" : "them", -1, SQLITE_STATIC);
        sqlite3_bind_int64(seg, 4, start);
        sqlite3_bind_int64(seg, 5, start + 2500);
        sqlite3_bind_text(seg, 6, text.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(seg);
        sqlite3_reset(seg);
        // Read straight after the segment's insert and before the next one can change it, so the
        // text index row carries the same rowid as its segment.
        sqlite3_bind_int64(fts, 1, sqlite3_last_insert_rowid(c));
        sqlite3_bind_text(fts, 2, text.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(fts);
        sqlite3_reset(fts);
      }
    }
    sqlite3_finalize(seg);
    sqlite3_finalize(fts);
    // Recordings 9501 to 10000 get the lessons, apart from 1 to 100, which have the transcripts.
    for (int r = kRecordings - kLessons + 1; r <= kRecordings; ++r) {
      // There is no column list, so the values must match the table's columns in number and order.
      // The doubled braces come out of fmt as a plain {}.
      sqlite3_exec(c, fmt::format("INSERT INTO reports VALUES ({}, 'english_lesson', '{{}}', 'm')", r).c_str(),
                   nullptr, nullptr, nullptr);
      for (int m = 0; m < 5; ++m) {
        // Twelve categories, five different ones in each lesson: recording 9501 gets cat9, cat10,
        // cat11, cat0 and cat1.
        sqlite3_exec(c,
                     fmt::format("INSERT INTO lesson_mistakes (recording_id, category, severity, said, correct, why) "
                                 "VALUES ({}, 'cat{}', 'minor', 'he go', 'he goes', 'third person')",
                                 r, (r + m) % 12)
                         .c_str(),
                     nullptr, nullptr, nullptr);
      }
    }
    // The benchmarks check for exact row counts, so a database that did not commit ends the
    // program here.
    if (sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "fixture: %s\n", sqlite3_errmsg(c));
      std::exit(1);
    }
    // The steady state of a database in use: the fixture's write-ahead log folded into the file.
    sqlite3_exec(c, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    return w;
  }();
  return *w;
}

// NULL becomes an empty string. The length is asked for after the text, so it counts the bytes of
// the text form, and a zero byte inside the text does not cut it short.
std::string col_text(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}
// Keeps NULL apart from an empty string, which col_text alone would merge. The type is asked for
// before the value is read, as a conversion could change the answer.
std::optional<std::string> col_opt_text(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return col_text(s, i);
}
// sqlite3_column_int64 gives 0 for NULL, so the check is what tells a missing duration from one of
// 0 ms.
std::optional<std::int64_t> col_opt_int(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(s, i);
}

// Filled by position, so the indexes must follow both kSelectRecording and the member order of
// Recording. The status goes through the store's own word parser.
bs::Recording raw_recording(sqlite3_stmt* s) {
  return bs::Recording{sqlite3_column_int64(s, 0), col_text(s, 1), col_text(s, 2), col_opt_int(s, 3),
                       bs::status_from_word(col_text(s, 4)), col_opt_text(s, 5), col_opt_text(s, 6), col_text(s, 7),
                       col_text(s, 8), col_text(s, 9), col_opt_text(s, 10), col_text(s, 11), col_opt_text(s, 12),
                       col_opt_text(s, 13), col_opt_text(s, 14), col_opt_int(s, 15), col_opt_text(s, 16),
                       sqlite3_column_int64(s, 17) != 0};
}

// Runs `sql` on the store's own connection under its lock, as the store would, without the store.
template <class Bind, class Read>
void raw_query(const std::string& sql, Bind bind, Read read) {
  // Held to the end of the function, so bind and read both run under the lock. Taking it here
  // charges the raw side for locking too.
  auto db = world().storage->lock();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(**db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
  // Parameters must be bound before the first step; the queries without any pass an empty
  // function.
  bind(s);
  while (sqlite3_step(s) == SQLITE_ROW) read(s);
  // The statement is prepared and finalized on every call, so preparation is part of each raw
  // time.
  sqlite3_finalize(s);
}

void BM_list_recording_rows(benchmark::State& state) {
  for (auto _ : state) {
    auto rows = bs::list_recording_rows(*world().storage);
    // A wrong row count marks the run as failed, and RatioReporter leaves failed runs out, so a
    // fast but incomplete read cannot win.
    if (!rows || rows->size() != kRecordings) state.SkipWithError("list_recording_rows");
    benchmark::DoNotOptimize(rows);
  }
}
void BM_raw_list_recording_rows(benchmark::State& state) {
  for (auto _ : state) {
    // Built anew in each pass, so growing and freeing the vector is timed as well.
    std::vector<bs::Recording> rows;
    raw_query(std::string(kSelectRecording) + "FROM recordings ORDER BY id DESC", [](sqlite3_stmt*) {},
              [&](sqlite3_stmt* s) { rows.push_back(raw_recording(s)); });
    benchmark::DoNotOptimize(rows);
  }
}

void BM_get_recording(benchmark::State& state) {
  std::int64_t id = 0;
  for (auto _ : state) {
    // Walks the ids 1 to 10000 and starts over: 0 gives 1, 9999 gives 10000, 10000 gives 1. The
    // raw partner uses the same sequence, so both look up rows spread over the whole table.
    id = id % kRecordings + 1;
    auto row = bs::get_recording(*world().storage, id);
    if (!row || !*row) state.SkipWithError("get_recording");
    benchmark::DoNotOptimize(row);
  }
}
void BM_raw_get_recording(benchmark::State& state) {
  std::int64_t id = 0;
  for (auto _ : state) {
    id = id % kRecordings + 1;
    std::optional<bs::Recording> row;
    raw_query(std::string(kSelectRecording) + "FROM recordings WHERE id = ?1",
              [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, id); },
              [&](sqlite3_stmt* s) { row = raw_recording(s); });
    benchmark::DoNotOptimize(row);
  }
}

void BM_list_segments(benchmark::State& state) {
  for (auto _ : state) {
    // Recording 50, in the middle of the 100 that have a transcript; the raw partner must bind the
    // same id.
    auto segs = bs::list_segments(*world().storage, kTranscribed / 2);
    if (!segs || segs->size() != kSegmentsEach) state.SkipWithError("list_segments");
    benchmark::DoNotOptimize(segs);
  }
}
void BM_raw_list_segments(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<bs::TranscriptSegment> segs;
    raw_query(kSelectSegments, [](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, kTranscribed / 2); },
              [&](sqlite3_stmt* s) {
                // Filled by position from the seven columns of kSelectSegments.
                segs.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), col_text(s, 2), col_text(s, 3),
                                sqlite3_column_int64(s, 4), sqlite3_column_int64(s, 5), col_text(s, 6)});
              });
    benchmark::DoNotOptimize(segs);
  }
}

void BM_lesson_stats(benchmark::State& state) {
  for (auto _ : state) {
    // The limit of 10 lessons must equal the value bound in the raw partner.
    auto stats = bs::lesson_stats(*world().storage, 10);
    if (!stats || stats->empty()) state.SkipWithError("lesson_stats");
    benchmark::DoNotOptimize(stats);
  }
}
void BM_raw_lesson_stats(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<bs::LessonMistakeStat> stats;
    raw_query(kLessonStats, [](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, 10); },
              [&](sqlite3_stmt* s) {
                stats.push_back({col_text(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2)});
              });
    benchmark::DoNotOptimize(stats);
  }
}

// A two-hour call's transcript into a fresh recording; each statement is its own commit. It
// writes to a store of its own so that its log frames never slow the reads measured beside it.
void BM_insert_segments_two_hours(benchmark::State& state) {
  // Static, so the store is opened once even if the library calls this function again.
  static std::shared_ptr<bs::Storage> store = *bs::Storage::open(world().dir / "insert.db");
  std::vector<bs::NewSegment> segs;
  for (int i = 0; i < kTwoHourSegments; ++i) {
    // One segment every 4.8 s, each 4 s long, with the tracks alternating: 1,500 of them span
    // 7,200 s, which is two hours.
    segs.push_back({i % 2 ? "sys" : "mic", i % 2 ? "them" : "me", i * 4800, i * 4800 + 4000,
                    "ну давайте тогда до пятницы согласуем бюджет и пришлём договор"});
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass gets a new recording, so the segments land in an empty one; creating it is kept
    // out of the timing.
    auto id = bs::create_recording(*store, bs::NewRecording{"2024-05-01T10:00:00Z", {}, {}, "cloud", "/m", "/s", "none", false});
    state.ResumeTiming();
    if (!id || !bs::insert_segments(*store, *id, segs)) state.SkipWithError("insert_segments");
  }
  state.counters["segments"] = kTwoHourSegments;
}

// Five repetitions each; the ratio compares the best of each, which the shared machine's load
// disturbs least.
#define STORE_BENCH(fn, unit) BENCHMARK(fn)->Unit(benchmark::unit)->Repetitions(5)
STORE_BENCH(BM_list_recording_rows, kMillisecond);
STORE_BENCH(BM_raw_list_recording_rows, kMillisecond);
STORE_BENCH(BM_get_recording, kMicrosecond);
STORE_BENCH(BM_raw_get_recording, kMicrosecond);
STORE_BENCH(BM_list_segments, kMicrosecond);
STORE_BENCH(BM_raw_list_segments, kMicrosecond);
STORE_BENCH(BM_lesson_stats, kMicrosecond);
STORE_BENCH(BM_raw_lesson_stats, kMicrosecond);
// A fixed count keeps the library from repeating this slow write until its minimum time is
// reached.
BENCHMARK(BM_insert_segments_two_hours)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps the best time per iteration (seconds) of every benchmark for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Aggregate rows such as the standard deviation must be skipped: being small, they could
      // pass for the best time.
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      // The accumulated time covers the whole run: 0.5 s over 250 iterations is 2 ms each.
      double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      // Keyed by the bare function name, without suffixes such as the repetition count, because
      // main looks it up that way. The first run sets the entry and later ones can only lower it.
      auto [it, fresh] = best.try_emplace(r.run_name.function_name, t);
      if (!fresh && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best;
};

}  // namespace

int main(int argc, char** argv) {
  // Store and raw runs interleaved at random, so neither side is favoured by running first.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Placed right after the program name, ahead of the caller's flags, so a caller's own setting of
  // this flag is read later and wins.
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  world();
  std::printf("database: %d recordings, %d transcript segments; disk: %s\n", kRecordings,
              kTranscribed * kSegmentsEach, brindle_test::disk_kind(world().dir.path()).c_str());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* op : {"list_recording_rows", "get_recording", "list_segments", "lesson_stats"}) {
    auto store = reporter.best.find(std::string("BM_") + op);
    auto raw = reporter.best.find(std::string("BM_raw_") + op);
    // A benchmark that was filtered out or failed has no time, so its pair gets no ratio.
    if (store == reporter.best.end() || raw == reporter.best.end()) continue;
    // 12 us against 10 us gives 1.20x. A ratio above 1.3 adds a mark to the line but leaves the
    // exit code at 0.
    double ratio = store->second / raw->second;
    std::printf("%-20s store %.1f us, raw %.1f us: %.2fx (target within 1.30x)%s\n", op, store->second * 1e6,
                raw->second * 1e6, ratio, ratio <= 1.3 ? "" : "  OVER");
  }
  auto insert = reporter.best.find("BM_insert_segments_two_hours");
  if (insert != reporter.best.end()) {
    // The time is the average of the three iterations. The commit count takes two statements for
    // each segment, 3,000 in all.
    std::printf("insert_segments of %d segments: %.0f ms (%d commits, disk-bound)\n", kTwoHourSegments,
                insert->second * 1e3, 2 * kTwoHourSegments);
  }
  benchmark::Shutdown();
  return 0;
}
