// The JSON records: each figure beside a reference doing the same work in the same run.
//
// (a) writing the "list_recordings" reply of 10,000 rows beside building the same nlohmann::json
//     value and dump(); (b) writing a "video-preview" payload of a 200 KB JPEG (Base64 included)
//     beside base64_encode of the same bytes plus one copy; (c) reading a tracker list of 10,000
//     projects and an "account_json" text 10,000 times beside nlohmann::json::parse and taking the
//     same fields out. Counters: ours_ms, ref_ms (best of five), ratio (ours / ref), target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "brindle/app/records_json.hpp"
#include "brindle/app/records_read.hpp"
#include "brindle/encoding.hpp"

namespace {

using namespace brindle;
using namespace brindle::app;
using Clock = std::chrono::steady_clock;

// Keeps the fastest of the five runs, since other load on the machine can only add time. The work
// is repeated in full each time, so it must not depend on what an earlier run left behind.
double best_ms(const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

void report(benchmark::State& state, double ours, double ref, double target) {
  state.counters["ours_ms"] = ours;
  state.counters["ref_ms"] = ref;
  state.counters["ratio"] = ours / ref;
  state.counters["target"] = target;
}

// Builds rows with falling ids, n down to 1, and a mix of states: every third row, from the first,
// is an error with its text, which makes 3,334 of 10,000. Optional fields that are not set here,
// such as source_app and deliverable_path, put nulls into the output.
std::vector<Recording> rows(std::size_t n) {
  std::vector<Recording> out;
  for (std::size_t i = 0; i < n; ++i) {
    Recording r;
    r.id = static_cast<std::int64_t>(n - i);
    r.uuid = uuid_v4();
    r.started_at_utc = "2025-03-07T09:41:05.123Z";
    r.duration_ms = 1'234'567 + static_cast<std::int64_t>(i);
    r.status = i % 3 ? RecordingStatus::Ready : RecordingStatus::Error;
    // The quotation marks must be escaped in JSON and the Cyrillic letters take two bytes each in
    // UTF-8, so the writer is measured on more than plain ASCII.
    r.window_title = "Созвон с командой \"Альфа\" #" + std::to_string(i);
    r.mode = "cloud";
    r.mic_path = "/home/user/.local/share/ru.brindle.desktop/recordings/" + r.uuid + "_mic.ogg";
    r.sys_path = "/home/user/.local/share/ru.brindle.desktop/recordings/" + r.uuid + "_sys.ogg";
    if (i % 3 == 0) r.error = "capture failed: device lost";
    r.capture_kind = "screen";
    r.video_path = "/home/user/.local/share/ru.brindle.desktop/recordings/" + r.uuid + ".mp4";
    r.video_first_pts_ms = 40;
    r.is_lesson = i % 7 == 0;
    out.push_back(std::move(r));
  }
  return out;
}

// An empty optional becomes a JSON null, so its key stays in the object rather than being left
// out.
nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }
nlohmann::json opt(const std::optional<std::int64_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

void BM_WriteRecordingList(benchmark::State& state) {
  const auto list = rows(10'000);
  double ours = 0, ref = 0;
  for (auto _ : state) {
    ours = best_ms([&] { benchmark::DoNotOptimize(to_json(list)); });
    // The reference pays for building the whole tree of values as well as for dump(), because both
    // are needed to get from the rows to the text.
    ref = best_ms([&] {
      nlohmann::json arr = nlohmann::json::array();
      for (const auto& r : list) {
        arr.push_back({{"id", r.id}, {"uuid", r.uuid}, {"started_at_utc", r.started_at_utc},
                       {"duration_ms", opt(r.duration_ms)}, {"status", storage::status_word(r.status)},
                       {"source_app", opt(r.source_app)}, {"window_title", opt(r.window_title)},
                       {"mode", r.mode}, {"mic_path", r.mic_path}, {"sys_path", r.sys_path},
                       {"error", opt(r.error)}, {"capture_kind", r.capture_kind},
                       {"video_path", opt(r.video_path)}, {"video_error", opt(r.video_error)},
                       {"deliverable_path", opt(r.deliverable_path)},
                       {"video_first_pts_ms", opt(r.video_first_pts_ms)},
                       {"analysis_error", opt(r.analysis_error)}, {"is_lesson", r.is_lesson}});
      }
      benchmark::DoNotOptimize(arr.dump());
    });
  }
  // A target of 0.5 asks for at most half of the reference's time: 10 ms against 25 ms gives 0.4
  // and meets it.
  report(state, ours, ref, 0.5);
}
BENCHMARK(BM_WriteRecordingList)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WritePreviewFrame(benchmark::State& state) {
  // Random bytes are enough, as they are only Base64-encoded and never decoded as an image. The
  // fixed seed gives the same 204,800 bytes on each run, or about 273,000 characters of Base64.
  std::vector<std::uint8_t> jpeg(200 * 1024);
  std::mt19937 rng(3);
  for (auto& b : jpeg) b = static_cast<std::uint8_t>(rng());
  double ours = 0, ref = 0;
  for (auto _ : state) {
    ours = best_ms([&] {
      // Twenty frames make one timed piece of work, so both millisecond figures are for 20 frames,
      // not for one. The count must match the reference loop below.
      for (int i = 0; i < 20; ++i) {
        PreviewFrame frame{base64_encode(jpeg), 1280, 720};
        benchmark::DoNotOptimize(to_json(frame));
      }
    });
    ref = best_ms([&] {
      for (int i = 0; i < 20; ++i) {
        std::string b64 = base64_encode(jpeg);
        // Stands for the least a writer must do after encoding, which is to move the text once
        // into the payload. The target of 1.2 leaves a fifth on top of that for the rest of the
        // record.
        std::string copy = b64;
        benchmark::DoNotOptimize(copy);
      }
    });
  }
  report(state, ours, ref, 1.2);
}
BENCHMARK(BM_WritePreviewFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReadTrackerListAndAccount(benchmark::State& state) {
  Wrap wrap;
  // The client names repeat after 97 projects, and every fifth project is archived, 2,000 in all.
  // The names are Cyrillic, so the parser reads multi-byte text.
  for (int i = 0; i < 10'000; ++i) {
    wrap.projects.push_back({"prj-" + std::to_string(i), "Проект номер " + std::to_string(i),
                             "ООО «Клиент» " + std::to_string(i % 97), i % 5 ? "active" : "archived"});
  }
  const std::string body = to_json(wrap);
  AccountSnapshot acc;
  acc.id = "7f1c2a9e-1b2c-4d5e-8f90-123456789abc";
  acc.telegram_username = "ivan_petrov";
  acc.telegram_user_id = 123456789;
  acc.plan = "pro";
  acc.quota_limit = 600;
  acc.quota_used = 42;
  acc.period = "2025-03";
  acc.display_name = "Иван Петров";
  acc.bio = "Менеджер по продажам";
  acc.accent = "rose";
  // The avatar is left unset, yet its key must still be written: the reference looks it up with
  // at(), which throws when a key is absent and accepts a null.
  const std::string account_json = to_json(acc);

  double ours = 0, ref = 0;
  // Gathers a count from both sides so that the parsed results are used. A full pass adds 20,000,
  // 10,000 projects and 10,000 accounts, while a failed read on our side adds nothing. The total
  // is not compared with an expected value.
  std::size_t checked = 0;
  for (auto _ : state) {
    ours = best_ms([&] {
      auto list = read_tracker_projects_reply(body);
      checked += list ? list->projects.size() : 0;
      // The account is parsed again from the text each time. The list and these 10,000 accounts
      // share one figure, so a change in the ratio does not show which of the two readers caused
      // it.
      for (int i = 0; i < 10'000; ++i) {
        auto a = parse_account_snapshot(account_json);
        checked += a ? 1 : 0;
      }
    });
    ref = best_ms([&] {
      auto j = nlohmann::json::parse(body);
      std::vector<NorvaneProject> projects;
      for (const auto& p : j.at("projects")) {
        projects.push_back({p.at("id").get<std::string>(), p.at("name").get<std::string>(),
                            p.at("client").get<std::string>(), p.at("status").get<std::string>()});
      }
      checked += projects.size();
      for (int i = 0; i < 10'000; ++i) {
        // The fields are copied into a real AccountSnapshot, as our parser does, so the reference
        // is charged for the extraction and not just for parsing. The nullable fields are tested
        // first, because get<std::string>() on a null throws.
        auto a = nlohmann::json::parse(account_json);
        AccountSnapshot s;
        s.id = a.at("id").get<std::string>();
        if (!a.at("telegram_username").is_null()) s.telegram_username = a["telegram_username"].get<std::string>();
        if (!a.at("telegram_user_id").is_null()) s.telegram_user_id = a["telegram_user_id"].get<std::int64_t>();
        s.plan = a.at("plan").get<std::string>();
        s.quota_limit = a.at("quota_limit").get<std::int32_t>();
        s.quota_used = a.at("quota_used").get<std::int32_t>();
        s.period = a.at("period").get<std::string>();
        if (!a.at("display_name").is_null()) s.display_name = a["display_name"].get<std::string>();
        if (!a.at("bio").is_null()) s.bio = a["bio"].get<std::string>();
        s.accent = a.at("accent").get<std::string>();
        if (!a.at("avatar_b64").is_null()) s.avatar_b64 = a["avatar_b64"].get<std::string>();
        checked += 1;
      }
    });
  }
  benchmark::DoNotOptimize(checked);
  report(state, ours, ref, 1.0);
}
// One iteration suffices, since best_ms already repeats each side five times; the time the library
// prints is the sum of all ten runs.
BENCHMARK(BM_ReadTrackerListAndAccount)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
