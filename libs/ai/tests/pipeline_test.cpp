#include "brindle/ai/pipeline.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brindle/ai/classification_prompt.hpp"
#include "brindle/ai/schemas.hpp"
#include "brindle/ai/templates.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle/storage/transcripts.hpp"
#include "brindle_test/temp_dir.hpp"
#include "brindle_test/fake_backends.hpp"

namespace brindle::ai {
namespace {

using nlohmann::json;
using storage::RecordingStatus;
using testing::FakeLlm;
using testing::FakeStt;

// A sentinel instead of zero, because zero is a real size here: one failure case needs a system
// track that exists but is empty.
constexpr std::size_t kMissing = std::numeric_limits<std::size_t>::max();
// Compared in full, including the advice at the end, so a change to the pipeline's wording has to
// be repeated here.
const std::string kNoSpeech =
    "нет речи для распознавания — обе дорожки пустые или STT не вернул текст. "
    "Проверьте микрофон/звук и ключи STT.";

// The named parameter type lets tests write nested braces for segments; the return then wraps the
// vector in a successful Result, the form the fake's script takes.
Result<std::vector<Seg>> segs(std::vector<Seg> list) { return list; }
Result<std::vector<Seg>> stt_error(const char* text) { return fail(text); }

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder,
// an empty database and untouched fakes.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::Storage::open(dir_ / "brindle.db");
    // A fatal failure here returns before the dereference below, and GoogleTest then skips the
    // test body, which could not work without storage_.
    ASSERT_TRUE(opened) << opened.error().format_chain();
    storage_ = *opened;
  }

  // A finalized recording whose track files have the given sizes (kMissing: no file).
  std::int64_t add_recording(std::size_t mic_bytes = 4000, std::size_t sys_bytes = 4000,
                             bool lesson = false, bool recording_failed = false) {
    // The counter goes up before use, giving rec1, rec2 and so on, so recordings added within one
    // test never share track files.
    const std::string stem = (dir_ / fmt::format("rec{}", ++count_)).string();
    storage::NewRecording row{"2026-01-05T10:00:00Z", "Zoom", "Звонок", "audio",
                              stem + "_mic.ogg", stem + "_sys.ogg", "none", lesson};
    // The contents are filler, since the tests look only at byte counts. The default of 4000 is
    // well above the 256-byte minimum for sending a track. With kMissing the row still names the
    // path, but no file is created there.
    if (mic_bytes != kMissing) brindle_test::write_file(row.mic_path, std::string(mic_bytes, 'm'));
    if (sys_bytes != kMissing) brindle_test::write_file(row.sys_path, std::string(sys_bytes, 's'));
    auto id = storage::create_recording(*storage_, row);
    // EXPECT rather than ASSERT, because the fatal macros can only be used in functions returning
    // void and this one returns the id.
    EXPECT_TRUE(id);
    EXPECT_TRUE(storage::finalize_recording(*storage_, *id, 60000));
    // Set after finalizing, so the recording enters the run with status Error instead of
    // Finalized. The failure tests use this to check that a failed run puts back the status it
    // found.
    if (recording_failed) {
      EXPECT_TRUE(storage::set_recording_error(*storage_, *id, "device lost"));
    }
    return *id;
  }

  // Each progress call is written "stage percent status-of-the-row-at-that-moment".
  Status run(std::int64_t id) {
    // Both trails are emptied first, so after several runs in one test they describe the latest
    // run only.
    progress_.clear();
    pauses_.clear();
    return analyze_recording(
        *storage_, stt_, llm_, models_, id,
        [&](std::string_view stage, std::uint8_t percent) {
          // The row is read back from the database inside the callback, which ties each step to
          // the status stored at that moment: "ready 100 ready" proves the status was written
          // before the step was announced. A failed read or an absent row shows as "-".
          auto r = storage::get_recording(*storage_, id);
          std::string status = r && *r ? std::string(storage::status_word((*r)->status)) : "-";
          progress_.push_back(fmt::format("{} {} {}", stage, percent, status));
        },
        [&](std::chrono::milliseconds d) { pauses_.push_back(d.count()); });
  }

  // Two layers are unwrapped: the outer one says whether the query worked, the inner one whether
  // the row exists. The returned copy is a snapshot, so call this again after a run to see new
  // values.
  storage::Recording row(std::int64_t id) {
    auto r = storage::get_recording(*storage_, id);
    EXPECT_TRUE(r && *r);
    return **r;
  }
  // Rows keep the order list_segments gives them, and the expectations depend on it. One row reads
  // "mic me 1000-2000 Здравствуйте": track, speaker, start-end in milliseconds, text.
  std::vector<std::string> stored_segments(std::int64_t id) {
    std::vector<std::string> out;
    auto list = storage::list_segments(*storage_, id);
    EXPECT_TRUE(list);
    for (const auto& s : *list)
      out.push_back(fmt::format("{} {} {}-{} {}", s.track, s.speaker, s.t_start_ms, s.t_end_ms, s.text));
    return out;
  }
  std::vector<std::string> stored_commitments(std::int64_t id) {
    std::vector<std::string> out;
    auto list = storage::list_commitments(*storage_, id);
    EXPECT_TRUE(list);
    // Null columns print as "<null>", which keeps them distinct from an empty string. A promise
    // without an assignee reads "promise|mine|Отправить КП|<null>|завтра|open".
    for (const auto& c : *list)
      out.push_back(fmt::format("{}|{}|{}|{}|{}|{}", c.kind, c.direction, c.text,
                                c.assignee.value_or("<null>"), c.due.value_or("<null>"), c.status));
    return out;
  }
  // Counts by direct SQL on the store's own connection. The guard g is held until the function
  // returns, so the statement is prepared, stepped and finalized under the lock.
  std::size_t stored_mistakes(std::int64_t id) {
    auto g = storage_->lock();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(**g, "SELECT COUNT(*) FROM lesson_mistakes WHERE recording_id = ?1", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, id);
    // COUNT(*) without GROUP BY yields exactly one row, even when nothing matches, so a single
    // step is enough. Parameters are numbered from 1 but result columns from 0.
    sqlite3_step(st);
    const auto n = static_cast<std::size_t>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return n;
  }
  // Used to install and drop triggers that make chosen writes fail. sqlite3_exec accepts several
  // statements in one string, which lets a test swap one trigger for another in a single call. A
  // failed ASSERT leaves only this helper, not the calling test.
  void exec_sql(const char* sql) {
    auto g = storage_->lock();
    ASSERT_EQ(sqlite3_exec(**g, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(**g);
  }

  // Declared before storage_ and therefore destroyed after it: the fixture lets go of the database
  // before the folder object goes away.
  brindle_test::TempDir dir_;
  std::shared_ptr<storage::Storage> storage_;
  FakeStt stt_;
  FakeLlm llm_;
  // Two distinct names let a test tell which model a request was sent to: the first serves
  // classification, the second the report.
  AnalysisModels models_{"fast-model", "strong-model"};
  std::vector<std::string> progress_;
  std::vector<long> pauses_;
  int count_ = 0;
};

// The full path of an ordinary recording: both tracks transcribed, merged and stored, the call
// classified, then a report requested and broken into commitment and mistake rows.
TEST_F(PipelineTest, SaleCallIsTranscribedClassifiedAndReported) {
  const auto id = add_recording();
  stt_.script["me"] = {segs({{"me-0", 1000, 2000, "Здравствуйте"}, {"me-1", 4000, 5000, "Отправлю КП"}})};
  // The system segments arrive out of time order, them-0 at 3000 ms before them-1 at 1000 ms, so
  // the stored list below also proves that segments are sorted by start across both tracks.
  stt_.script["them"] = {segs({{"them-0", 3000, 3500, "Сколько стоит?"},
                               {"them-1", 1000, 1800, "Алло"},
                               {"me", 6000, 6500, "эхо"}})};
  // The bare 7 among the commitments is not an object. It survives in the stored report JSON but
  // produces no row, so three entries give two stored commitments.
  llm_.answers = {json::parse(R"({"summary":"s","language":"ru","call_type":"sale"})"),
                  json::parse(R"({"summary":"Продажа","needs":["CRM"],"commitments":[
                      {"what":"Отправить КП","kind":"promise","direction":"mine","due":"завтра"},
                      7,
                      {"direction":"theirs","what":"Посмотреть","kind":"task","due":null}],
                      "mistakes":[{"category":"tenses","severity":"minor","said":"a","correct":"b","why":"c"}]})")};

  ASSERT_TRUE(run(id)) << row(id).analysis_error.value_or("");

  // 25 and 50 follow the two tracks, and the status has already moved to analyzing when 60 is
  // reported. The last step comes only once the row is ready.
  EXPECT_EQ(progress_, (std::vector<std::string>{
                           "transcribing 25 transcribing", "transcribing 50 transcribing",
                           "classifying 60 analyzing", "analyzing 75 analyzing",
                           "reporting 85 analyzing", "ready 100 ready"}));
  EXPECT_EQ(row(id).status, RecordingStatus::Ready);
  EXPECT_FALSE(row(id).analysis_error);
  // The size is asserted before indexing, so a missing call ends the test instead of reading past
  // the vector. The microphone track goes first.
  ASSERT_EQ(stt_.calls.size(), 2u);
  EXPECT_EQ(stt_.calls[0].prefix, "me");
  EXPECT_EQ(stt_.calls[0].bytes, 4000u);
  EXPECT_EQ(stt_.calls[1].prefix, "them");

  // Equal starts keep the microphone first; a system segment labelled exactly "me" counts as mic.
  EXPECT_EQ(stored_segments(id), (std::vector<std::string>{
                                     "mic me 1000-2000 Здравствуйте", "sys them-1 1000-1800 Алло",
                                     "sys them-0 3000-3500 Сколько стоит?",
                                     "mic me 4000-5000 Отправлю КП", "mic me 6000-6500 эхо"}));
  // One "[speaker] text" line per segment in stored order, joined by newlines with none at the
  // end. Both model requests must receive exactly this text.
  const std::string transcript =
      "[me] Здравствуйте\n[them-1] Алло\n[them-0] Сколько стоит?\n[me] Отправлю КП\n[me] эхо";

  ASSERT_EQ(llm_.calls.size(), 2u);
  EXPECT_EQ(llm_.calls[0].model, "fast-model");
  EXPECT_EQ(llm_.calls[0].system, kClassificationPrompt);
  EXPECT_EQ(llm_.calls[0].user, transcript);
  EXPECT_EQ(llm_.calls[0].schema, classification_schema().dump());
  EXPECT_EQ(llm_.calls[0].schema_name, "classification");
  EXPECT_EQ(llm_.calls[1].model, "strong-model");
  // The classifier's call_type, "sale", selects both the prompt and the schema of the second
  // request, and becomes the report's template_key.
  EXPECT_EQ(llm_.calls[1].system, *report_prompt("sale"));
  EXPECT_EQ(llm_.calls[1].user, transcript);
  EXPECT_EQ(llm_.calls[1].schema, report_schema("sale")->dump());
  EXPECT_EQ(llm_.calls[1].schema_name, "report");

  auto report = storage::get_report(*storage_, id);
  ASSERT_TRUE(report && *report);
  EXPECT_EQ((*report)->template_key, "sale");
  EXPECT_EQ((*report)->model, "strong-model");
  // Stored compact with keys in byte order, whatever order the model wrote them in.
  EXPECT_EQ((*report)->report_json,
            R"({"commitments":[{"direction":"mine","due":"завтра","kind":"promise","what":"Отправить КП"},)"
            R"(7,{"direction":"theirs","due":null,"kind":"task","what":"Посмотреть"}],)"
            R"("mistakes":[{"category":"tenses","correct":"b","said":"a","severity":"minor","why":"c"}],)"
            R"("needs":["CRM"],"summary":"Продажа"})");
  // The entries carry no assignee, so that column is null, as is the due date given as JSON null.
  // New commitments start as "open".
  EXPECT_EQ(stored_commitments(id), (std::vector<std::string>{
                                        "promise|mine|Отправить КП|<null>|завтра|open",
                                        "task|theirs|Посмотреть|<null>|<null>|open"}));
  // Mistakes are stored for every report type, not only lessons.
  EXPECT_EQ(stored_mistakes(id), 1u);
}

// The recording's lesson flag fixes the template as english_lesson, so the only model request is
// the report, sent to the strong model, and the "classifying 60" step never appears.
TEST_F(PipelineTest, LessonSkipsClassification) {
  const auto id = add_recording(4000, 4000, /*lesson=*/true);
  stt_.script["me"] = {segs({{"me-0", 0, 900, "I go yesterday"}})};
  stt_.script["them"] = {segs({{"them-0", 1000, 1500, "You went"}})};
  llm_.answers = {json::parse(R"({"summary":"урок","commitments":[],"mistakes":[
      {"category":"tenses","severity":"noticeable","said":"I go yesterday","correct":"I went yesterday","why":"прошедшее"},
      {"category":"articles","severity":"unheard-of","said":"a apple","correct":"an apple","why":"гласная"},
      {"category":"other","severity":"minor","said":"x"}]})")};

  ASSERT_TRUE(run(id)) << row(id).analysis_error.value_or("");

  EXPECT_EQ(progress_, (std::vector<std::string>{
                           "transcribing 25 transcribing", "transcribing 50 transcribing",
                           "analyzing 75 analyzing", "reporting 85 analyzing", "ready 100 ready"}));
  ASSERT_EQ(llm_.calls.size(), 1u);
  EXPECT_EQ(llm_.calls[0].model, "strong-model");
  EXPECT_EQ(llm_.calls[0].system, *report_prompt("english_lesson"));
  EXPECT_EQ(llm_.calls[0].schema, report_schema("english_lesson")->dump());
  EXPECT_EQ(llm_.calls[0].schema_name, "report");
  EXPECT_EQ((*storage::get_report(*storage_, id))->template_key, "english_lesson");
  // Three mistakes were returned but the last lacks "correct" and "why", so it is left out. The
  // unknown severity "unheard-of" does not disqualify its entry: "articles" is still counted in
  // the statistics below.
  EXPECT_EQ(stored_mistakes(id), 2u);
  auto stats = storage::lesson_stats(*storage_, 10);
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats, (std::vector<storage::LessonMistakeStat>{{"articles", 1, 1}, {"tenses", 1, 1}}));
  EXPECT_EQ(row(id).status, RecordingStatus::Ready);
}

// A not_a_call verdict is a success without a report: the run goes from 75 straight to ready, with
// no "reporting 85" step and no second request. The microphone has no script here and simply
// contributes no segments.
TEST_F(PipelineTest, NotACallEndsReadyWithTranscriptOnly) {
  const auto id = add_recording();
  stt_.script["them"] = {segs({{"them-0", 0, 5000, "♪ музыка ♪"}})};
  llm_.answers = {json::parse(R"({"call_type":"not_a_call","language":"","summary":""})")};

  ASSERT_TRUE(run(id));

  EXPECT_EQ(progress_, (std::vector<std::string>{
                           "transcribing 25 transcribing", "transcribing 50 transcribing",
                           "classifying 60 analyzing", "analyzing 75 analyzing", "ready 100 ready"}));
  EXPECT_EQ(llm_.calls.size(), 1u);
  EXPECT_EQ(stored_segments(id), (std::vector<std::string>{"sys them-0 0-5000 ♪ музыка ♪"}));
  EXPECT_FALSE(*storage::get_report(*storage_, id));
  EXPECT_EQ(row(id).status, RecordingStatus::Ready);
}

// The lesson template can also be reached without the lesson flag, through classification. The
// report has no "commitments" key at all, which yields no rows and is not an error.
TEST_F(PipelineTest, ClassifierMayAnswerLessonForAnOrdinaryRecording) {
  const auto id = add_recording();
  stt_.script["me"] = {segs({{"me-0", 0, 1, "hello"}})};
  llm_.answers = {json::parse(R"({"call_type":"english_lesson"})"), json::parse(R"({"summary":"x"})")};
  ASSERT_TRUE(run(id));
  EXPECT_EQ(llm_.calls[1].system, *report_prompt("english_lesson"));
  EXPECT_EQ((*storage::get_report(*storage_, id))->template_key, "english_lesson");
  EXPECT_TRUE(stored_commitments(id).empty());
}

// Every way a run can end badly: the stored text, the status put back, the progress made, and
// what stays stored.
TEST_F(PipelineTest, FailuresStoreTheirTextAndRestoreTheStatus) {
  const Seg hello{"me-0", 0, 500, "привет"};
  // The defaults describe a common failure: both tracks sent, no model request, nothing stored.
  // Each case names only what differs, and designated initializers must follow the declaration
  // order of these fields.
  struct Case {
    const char* name;
    std::size_t mic_bytes = 4000, sys_bytes = 4000;
    bool recording_failed = false;
    std::function<void(FakeStt&, FakeLlm&)> arrange;
    std::string error;  // "{mic}" and "{sys}" stand for the track paths
    std::vector<std::string> progress;
    std::size_t stt_calls = 2, llm_calls = 0, segments = 0;
    bool report = false;
  };
  // These lists are prefixes of one progress sequence, and a failed run stops at the last step it
  // reached. A microphone that can't be read leaves an empty list, so 25 is reported after that
  // track is done, while 60 and 85 are reported before their model requests are answered.
  const std::vector<std::string> p25 = {"transcribing 25 transcribing"};
  const std::vector<std::string> p50 = {"transcribing 25 transcribing", "transcribing 50 transcribing"};
  const std::vector<std::string> p60 = {"transcribing 25 transcribing", "transcribing 50 transcribing",
                                        "classifying 60 analyzing"};
  const std::vector<std::string> p75 = {"transcribing 25 transcribing", "transcribing 50 transcribing",
                                        "classifying 60 analyzing", "analyzing 75 analyzing"};
  std::vector<std::string> p85 = p75;
  p85.push_back("reporting 85 analyzing");
  // Both values are captured by copy because the returned lambda runs later, after this call's
  // parameter is gone.
  auto classify = [hello](json answer) {
    return [hello, answer](FakeStt& stt, FakeLlm& llm) {
      stt.script["me"] = {segs({hello})};
      llm.answers = {answer};
    };
  };
  const Case cases[] = {
      {.name = "unreadable microphone file", .mic_bytes = kMissing, .arrange = {},
       .error = "не удалось прочитать дорожку микрофона: {mic}: No such file or directory",
       .progress = {}, .stt_calls = 0},
      {.name = "unreadable system file after a good microphone", .sys_bytes = kMissing,
       .arrange = [hello](FakeStt& stt, FakeLlm&) { stt.script["me"] = {segs({hello})}; },
       .error = "не удалось прочитать системный звук: {sys}: No such file or directory",
       .progress = p25, .stt_calls = 1},
      {.name = "a folder instead of the system file", .sys_bytes = kMissing,
       .arrange = {}, .error = "не удалось прочитать системный звук: {sys}: Is a directory",
       .progress = p25, .stt_calls = 1},
      {.name = "both tracks under 256 bytes", .mic_bytes = 255, .sys_bytes = 0, .arrange = {},
       .error = kNoSpeech, .progress = p50, .stt_calls = 0},
      {.name = "no speech on either track", .arrange = {}, .error = kNoSpeech, .progress = p50},
      {.name = "both tracks fail: the microphone's error wins",
       .arrange = [](FakeStt& stt, FakeLlm&) {
         // The 401 is turned into a message about a rejected key, and the system track's 403
         // appears nowhere in the result.
         stt.script["me"] = {stt_error("deepgram 401 Unauthorized: bad key")};
         stt.script["them"] = {stt_error("deepgram 403 Forbidden")};
       },
       .error = "ошибка распознавания дорожки «я» (микрофон): ключ STT отклонён (401). "
                "Проверьте Deepgram / вход в аккаунт",
       .progress = p50},
      {.name = "system error when the microphone was only short", .mic_bytes = 100,
       .arrange = [](FakeStt& stt, FakeLlm&) {
         // The digits 401 occur inside 1401, yet this must not be taken for a rejected key: the
         // quota text has to come through unchanged. The 100-byte microphone track is never sent,
         // hence one speech call.
         stt.script["them"] = {stt_error("stt chunk 2/3: Квота исчерпана: 1401 из 2000 до завтра")};
       },
       .error = "ошибка распознавания дорожки «они» (системный звук): stt chunk 2/3: "
                "Квота исчерпана: 1401 из 2000 до завтра",
       .progress = p50, .stt_calls = 1},
      {.name = "classification request fails",
       .arrange = [hello](FakeStt& stt, FakeLlm& llm) {
         stt.script["me"] = {segs({hello})};
         // The chain prints outermost first, so this reads "openai request failed: connection
         // refused", with the pipeline's own prefix in front.
         llm.answers = {fail(Error("connection refused").context("openai request failed"))};
       },
       .error = "не удалось определить тип звонка (классификация): openai request failed: connection refused",
       .progress = p60, .llm_calls = 1, .segments = 1},
      {.name = "classification is an array", .arrange = classify(json::array({"sale"})),
       .error = "модель не вернула тип звонка (call_type)", .progress = p75, .llm_calls = 1, .segments = 1},
      {.name = "classification is a bare text", .arrange = classify(json("sale")),
       .error = "модель не вернула тип звонка (call_type)", .progress = p75, .llm_calls = 1, .segments = 1},
      {.name = "call_type is a number", .arrange = classify(json{{"call_type", 1}}),
       .error = "модель не вернула тип звонка (call_type)", .progress = p75, .llm_calls = 1, .segments = 1},
      {.name = "call_type is missing", .arrange = classify(json{{"type", "sale"}}),
       .error = "модель не вернула тип звонка (call_type)", .progress = p75, .llm_calls = 1, .segments = 1},
      {.name = "call_type in another case", .arrange = classify(json{{"call_type", "Sale"}}),
       .error = "неожиданный тип звонка от классификатора: Sale", .progress = p75, .llm_calls = 1,
       .segments = 1},
      {.name = "report request fails",
       .arrange = [hello](FakeStt& stt, FakeLlm& llm) {
         stt.script["me"] = {segs({hello})};
         // Classification succeeds and the second request fails. The transcript was stored before
         // either request, so its one segment remains.
         llm.answers = {json{{"call_type", "consult"}}, fail("server llm 500: Internal Server Error")};
       },
       .error = "не удалось составить отчёт: server llm 500: Internal Server Error", .progress = p85,
       .llm_calls = 2, .segments = 1},
      {.name = "report that cannot be serialised",
       .arrange = [hello](FakeStt& stt, FakeLlm& llm) {
         stt.script["me"] = {segs({hello})};
         // A lone 0xFF byte is not valid UTF-8. The json value accepts it when built and throws
         // only when dumped, so this failure appears at saving, after both model requests have
         // succeeded.
         llm.answers = {json{{"call_type", "consult"}}, json{{"summary", "\xff"}}};
       },
       .error = "ошибка сохранения отчёта: [json.exception.type_error.316] invalid UTF-8 byte at "
                "index 0: 0xFF",
       .progress = p85, .llm_calls = 2, .segments = 1},
      {.name = "a recording that had failed goes back to error", .recording_failed = true,
       .arrange = {}, .error = kNoSpeech, .progress = p50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New fakes empty the call lists; otherwise the counts checked below would add up over the
    // cases.
    stt_ = FakeStt();
    llm_ = FakeLlm();
    const auto id = add_recording(c.mic_bytes, c.sys_bytes, false, c.recording_failed);
    // The path is known only once the recording has been added, so this can't be done in arrange.
    // kMissing left the path free for a directory to be created there.
    if (std::string(c.name) == "a folder instead of the system file")
      std::filesystem::create_directory(row(id).sys_path);
    // Cases with an empty arrange rely on unscripted fakes, and calling an empty std::function
    // would throw.
    if (c.arrange) c.arrange(stt_, llm_);

    auto result = run(id);

    ASSERT_FALSE(result);
    std::string expected = c.error;
    // Both placeholders are five characters long, hence the 5 in replace. For the first case
    // "{mic}" becomes the full path ending in rec1_mic.ogg, giving the exact text expected from
    // the pipeline.
    for (auto [key, path] : {std::pair{"{mic}", row(id).mic_path}, std::pair{"{sys}", row(id).sys_path}})
      if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, 5, path);
    EXPECT_EQ(result.error().format_chain(), expected);
    // The caller and the database row must carry the same text.
    EXPECT_EQ(row(id).analysis_error, expected);
    EXPECT_EQ(row(id).status, c.recording_failed ? RecordingStatus::Error : RecordingStatus::Finalized);
    EXPECT_EQ(progress_, c.progress);
    EXPECT_EQ(stt_.calls.size(), c.stt_calls);
    EXPECT_EQ(llm_.calls.size(), c.llm_calls);
    EXPECT_EQ(stored_segments(id).size(), c.segments);
    EXPECT_EQ(bool(*storage::get_report(*storage_, id)), c.report);
  }
}

// No recording has been added, so id 999 can't exist. The run has to stop before any progress
// report or speech request.
TEST_F(PipelineTest, MissingRecordingFails) {
  auto result = run(999);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().format_chain(), "recording 999 not found");
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(stt_.calls.empty());
}

// A database failure half-way through the stored records keeps what came before it; the next
// run starts by clearing all of it.
TEST_F(PipelineTest, RowsBeforeAStoreFailureStayUntilTheNextRun) {
  const auto id = add_recording();
  // Only the kind 'boom' is refused, so of the three commitments below "a" is stored, "b" fails
  // and "c" is never reached.
  exec_sql("CREATE TRIGGER refuse BEFORE INSERT ON commitments WHEN NEW.kind = 'boom' "
           "BEGIN SELECT RAISE(ABORT, 'commitment refused'); END;");
  stt_.script["me"] = {segs({{"me-0", 0, 500, "первая попытка"}})};
  llm_.answers = {json{{"call_type", "standup"}},
                  json::parse(R"({"summary":"1","commitments":[
                      {"direction":"mine","what":"a","kind":"task","due":null},
                      {"direction":"mine","what":"b","kind":"boom","due":null},
                      {"direction":"mine","what":"c","kind":"task","due":null}]})")};

  auto failed = run(id);
  ASSERT_FALSE(failed);
  // outer() is the outermost message alone, which here is the trigger's text; the row keeps the
  // whole chain.
  EXPECT_EQ(failed.error().outer(), "commitment refused");
  EXPECT_EQ(row(id).analysis_error, failed.error().format_chain());
  EXPECT_EQ(row(id).status, RecordingStatus::Finalized);
  EXPECT_EQ(stored_segments(id).size(), 1u);
  // The first 16 characters are exactly {"commitments":[ and show that the report was written
  // before its commitments were.
  EXPECT_EQ((*storage::get_report(*storage_, id))->report_json.substr(0, 16), R"({"commitments":[)");
  EXPECT_EQ(stored_commitments(id), (std::vector<std::string>{"task|mine|a|<null>|<null>|open"}));

  // The refusal moves on to mistakes, the records written after commitments, so the second run
  // gets one stage further before it fails.
  exec_sql("DROP TRIGGER refuse; CREATE TRIGGER refuse BEFORE INSERT ON lesson_mistakes "
           "BEGIN SELECT RAISE(ABORT, 'mistake refused'); END;");
  stt_ = FakeStt();
  stt_.script["them"] = {segs({{"them-0", 0, 500, "вторая попытка"}})};
  llm_.answers = {json{{"call_type", "interview"}},
                  json::parse(R"({"summary":"2","commitments":[{"direction":"theirs","what":"d","kind":"promise","due":"пятница"}],
                      "mistakes":[{"category":"other","severity":"minor","said":"s","correct":"c","why":"w"}]})")};
  auto second = run(id);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().outer(), "mistake refused");
  // Nothing of the first attempt is left: its microphone segment and commitment "a" are gone, and
  // only the second run's rows remain.
  EXPECT_EQ(stored_segments(id), (std::vector<std::string>{"sys them-0 0-500 вторая попытка"}));
  EXPECT_EQ((*storage::get_report(*storage_, id))->template_key, "interview");
  EXPECT_EQ(stored_commitments(id), (std::vector<std::string>{"promise|theirs|d|<null>|пятница|open"}));

  exec_sql("DROP TRIGGER refuse;");
  // The third run succeeds without a report, so the absent report, commitments and mistakes can
  // only be the result of clearing at the start.
  llm_.answers = {json{{"call_type", "not_a_call"}}};
  ASSERT_TRUE(run(id));
  EXPECT_FALSE(row(id).analysis_error);
  EXPECT_EQ(row(id).status, RecordingStatus::Ready);
  EXPECT_FALSE(*storage::get_report(*storage_, id));
  EXPECT_TRUE(stored_commitments(id).empty());
  EXPECT_EQ(stored_mistakes(id), 0u);
  EXPECT_EQ(stored_segments(id).size(), 1u);
}

// The store's own errors end the run unchanged, at whichever write they happen.
TEST_F(PipelineTest, DatabaseFailuresEndTheRunWithTheStoresText) {
  struct Case {
    // Holds the part that follows "CREATE TRIGGER refuse" in the statement built in the loop.
    const char* trigger;
    const char* error;
    RecordingStatus status;
    std::size_t segments;
    bool report;
  };
  const Case cases[] = {
      {"BEFORE INSERT ON transcripts BEGIN SELECT RAISE(ABORT, 'segment refused'); END",
       "segment refused", RecordingStatus::Finalized, 0, false},
      {"BEFORE INSERT ON reports BEGIN SELECT RAISE(ABORT, 'report refused'); END",
       "report refused", RecordingStatus::Finalized, 1, false},
      {"BEFORE UPDATE OF status ON recordings WHEN NEW.status = 'ready' "
       "BEGIN SELECT RAISE(ABORT, 'status refused'); END",
       "status refused", RecordingStatus::Finalized, 1, true},
      // Recording the failure fails too: the status stays where the run left it.
      {"BEFORE UPDATE OF status ON recordings WHEN NEW.status IN ('ready', 'finalized') "
       "BEGIN SELECT RAISE(ABORT, 'status refused'); END",
       "status refused", RecordingStatus::Analyzing, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    const auto id = add_recording();
    // Installed after add_recording, because the last case also refuses the status 'finalized',
    // which would block preparing the recording itself.
    exec_sql(fmt::format("CREATE TRIGGER refuse {};", c.trigger).c_str());
    stt_ = FakeStt();
    stt_.script["me"] = {segs({{"me-0", 0, 500, "да"}})};
    // Assigning the whole list discards answers left from the previous case. The refused segment,
    // for instance, ends its run before any model request, leaving both unused.
    llm_.answers = {json{{"call_type", "consult"}}, json{{"summary", "s"}}};

    auto result = run(id);
    // Dropped before the assertions, since a fatal one would leave the test, and before the next
    // case, which reuses the trigger's name and needs to finalize a recording.
    exec_sql("DROP TRIGGER refuse;");

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().outer(), c.error);
    EXPECT_EQ(row(id).status, c.status);
    // When the write that records the failure is refused as well, the error text is missing along
    // with the status change, so the row holds no explanation and only the returned result does.
    EXPECT_EQ(row(id).analysis_error,
              c.status == RecordingStatus::Analyzing ? std::nullopt
                                                     : std::optional(result.error().format_chain()));
    EXPECT_EQ(stored_segments(id).size(), c.segments);
    EXPECT_EQ(bool(*storage::get_report(*storage_, id)), c.report);
    // Segments are stored between the 50 and 60 steps, so their refusal leaves 50 as the last
    // entry. In the other cases it is 85, because "ready 100" is reported only after the final
    // status has been written.
    EXPECT_EQ(progress_.back(), c.segments == 0 ? "transcribing 50 transcribing" : "reporting 85 analyzing");
  }
}

// Reports are not checked against their schema: whatever JSON the model gave is stored.
TEST_F(PipelineTest, ReportsAreStoredAsTheModelWroteThem) {
  // Covers an array, a bare text, null, commitments given as an object instead of an array, and
  // unknown keys with a summary of the wrong type.
  for (const char* answer : {R"(["not","an","object"])", R"("текст")", "null", R"({"commitments":{"what":"x"}})",
                             R"({"extra":{"b":1,"a":[true,1.5]},"summary":7})"}) {
    SCOPED_TRACE(answer);
    const auto id = add_recording();
    stt_ = FakeStt();
    stt_.script["them"] = {segs({{"them-0", 0, 500, "да"}})};
    llm_.answers = {json{{"call_type", "interview"}}, json::parse(answer)};
    ASSERT_TRUE(run(id));
    // The content is kept but not the key order: the last answer is stored as
    // {"extra":{"a":[true,1.5],"b":1},"summary":7}.
    EXPECT_EQ((*storage::get_report(*storage_, id))->report_json, json::parse(answer).dump());
    EXPECT_TRUE(stored_commitments(id).empty());
    EXPECT_EQ(row(id).status, RecordingStatus::Ready);
  }
}

// A failed track is fatal only when the other one yields no speech. Here the error goes to stderr
// and not to the row, and the run still ends ready.
TEST_F(PipelineTest, OneTrackFailingWhileTheOtherSpeaksEndsReady) {
  const auto id = add_recording();
  stt_.script["me"] = {stt_error("Operation timed out after 300000 milliseconds")};
  stt_.script["them"] = {segs({{"them-0", 0, 500, "алло"}})};
  llm_.answers = {json{{"call_type", "not_a_call"}}};

  ::testing::internal::CaptureStderr();
  auto result = run(id);
  const std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(result);
  EXPECT_EQ(row(id).status, RecordingStatus::Ready);
  EXPECT_FALSE(row(id).analysis_error);
  // The whole captured output is compared, so any additional line the run writes to stderr breaks
  // this test.
  EXPECT_EQ(log, fmt::format("brindle: analysis #{}: ошибка распознавания дорожки «я» (микрофон): "
                             "таймаут сервиса распознавания. Повторите обработку\n", id));
  // The time-out was retried once after the pause, then the track was given up.
  EXPECT_EQ(pauses_, (std::vector<long>{3000}));
  // Two attempts for the microphone, then one for the system track.
  ASSERT_EQ(stt_.calls.size(), 3u);
  EXPECT_EQ(stt_.calls[1].prefix, "me");
  EXPECT_EQ(stt_.calls[2].prefix, "them");
}

// Pins the boundary: 255 bytes is too short to send, 256 is enough.
TEST_F(PipelineTest, TracksUnder256BytesAreNotSent) {
  const auto id = add_recording(255, 256);
  stt_.script["them"] = {segs({{"them-0", 0, 500, "да"}})};
  llm_.answers = {json{{"call_type", "not_a_call"}}};
  ASSERT_TRUE(run(id));
  ASSERT_EQ(stt_.calls.size(), 1u);
  EXPECT_EQ(stt_.calls[0].prefix, "them");
  EXPECT_EQ(stt_.calls[0].bytes, 256u);
}

TEST_F(PipelineTest, ProgressCallbackThatThrowsDoesNotChangeTheRun) {
  const auto id = add_recording();
  stt_.script["me"] = {segs({{"me-0", 0, 500, "да"}})};
  llm_.answers = {json{{"call_type", "not_a_call"}}};
  int calls = 0;
  ::testing::internal::CaptureStderr();
  // Called directly instead of through run(), whose callback doesn't throw. The pause argument is
  // left out, so its default applies.
  auto result = analyze_recording(*storage_, stt_, llm_, models_, id,
                                  [&](std::string_view, std::uint8_t) {
                                    ++calls;
                                    throw std::runtime_error("view gone");
                                  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  // The steps 25, 50, 60, 75 and 100 of a not_a_call run: after a throw the callback is still
  // called for each later step.
  EXPECT_EQ(calls, 5);
  EXPECT_NE(log.find("progress callback failed: view gone"), std::string::npos);
  EXPECT_EQ(row(id).status, RecordingStatus::Ready);
}

}  // namespace
}  // namespace brindle::ai
