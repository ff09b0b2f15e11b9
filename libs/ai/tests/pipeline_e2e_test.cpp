// The pipeline through the real HTTP back ends, against in-process fake services on 127.0.0.1,
// with track files written by the recorder's own encoder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brindle/ai/deepgram.hpp"
#include "brindle/ai/openai.hpp"
#include "brindle/ai/pipeline.hpp"
#include "brindle/ai/schemas.hpp"
#include "brindle/ai/server_llm.hpp"
#include "brindle/ai/server_stt.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle/storage/transcripts.hpp"
#include "brindle/encoding.hpp"
#include "brindle/uuid.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "brindle_test/track_fixture.hpp"

namespace brindle::ai {
namespace {

using nlohmann::json;
using storage::RecordingStatus;

// Passed as the time limit to the clients built in these tests; the fakes answer without a set
// delay, so it is not expected to run out.
constexpr std::chrono::milliseconds kTimeout{20000};

// The encoder returns bytes while the file helper takes a string; the range constructor keeps zero
// bytes intact.
void write_track(const std::filesystem::path& path, std::size_t samples) {
  const std::vector<std::uint8_t> bytes = test::make_track(samples);
  brindle_test::write_file(path, std::string(bytes.begin(), bytes.end()));
}

// Serves both as the model's answer and as the expected stored report. It combines the base fields
// with those of a sale, and has one commitment with a due date and one with null so that both
// forms go through storage.
const json kReport = json::parse(R"({"summary":"Обсудили тариф","deal_stage":"переговоры",
    "needs":["CRM"],"objections":[],"prices":["10 000 ₽"],"agreements":["пилот"],
    "next_step":"созвон","deal_probability":"высокая: бюджет есть",
    "commitments":[{"direction":"mine","what":"Прислать КП","due":"завтра","kind":"promise"},
                   {"direction":"theirs","what":"Согласовать","due":null,"kind":"task"}]})");

// Prepares a finalized recording with two track files in a temporary database. Tests supply the
// speech and language back ends, run analyze, and then read the outcome back from storage.
class PipelineE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::Storage::open(dir_ / "brindle.db");
    ASSERT_TRUE(opened) << opened.error().format_chain();
    storage_ = *opened;
    // The two lengths differ so that the tracks have different bytes, which lets a fake speech
    // service tell them apart by request body.
    write_track(dir_ / "call_mic.ogg", 48000);
    write_track(dir_ / "call_sys.ogg", 72000);
    mic_bytes_ = brindle_test::read_file(dir_ / "call_mic.ogg");
    // Guards the fixture itself: a track below this minimum would not be a fair input for the runs
    // that follow.
    ASSERT_GE(mic_bytes_.size(), kMinTrackBytes);
    storage::NewRecording row{"2026-01-05T10:00:00Z", "Zoom", "Созвон", "audio",
                              (dir_ / "call_mic.ogg").string(), (dir_ / "call_sys.ogg").string(),
                              "none", false};
    auto id = storage::create_recording(*storage_, row);
    ASSERT_TRUE(id);
    id_ = *id;
    // The row has to exist before it can be finalized, and finalized is also the status a failed
    // analysis is expected to return to.
    ASSERT_TRUE(storage::finalize_recording(*storage_, id_, 1500));
    // The UUID is not part of the new row, so it is read back from storage. The account server
    // clients need it in their constructors.
    uuid_ = *Uuid::parse((*storage::get_recording(*storage_, id_))->uuid);
  }

  // The last argument is the pause between attempts. An empty one means that a retry during a test
  // costs no waiting.
  Status analyze(SttBackend& stt, LlmBackend& llm) {
    return analyze_recording(*storage_, stt, llm, models_, id_, {},
                             [](std::chrono::milliseconds) {});
  }

  // What every successful run of these tests stores.
  void expect_stored_sale() {
    auto rec = storage::get_recording(*storage_, id_);
    // Two checks in one: the query succeeded, and it found a row.
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((*rec)->status, RecordingStatus::Ready);
    EXPECT_EQ((*rec)->analysis_error, std::nullopt);
    std::vector<std::string> segments;
    auto stored = storage::list_segments(*storage_, id_);
    ASSERT_TRUE(stored);
    for (const auto& s : *stored)
      segments.push_back(fmt::format("{} {} {} {}", s.track, s.speaker, s.t_start_ms, s.text));
    // The order is by start time across both tracks: 100, 300, 1200. Mic speech is stored as "me"
    // without a number, while sys speakers keep theirs.
    EXPECT_EQ(segments, (std::vector<std::string>{"mic me 100 Добрый день", "sys them-0 300 Здравствуйте",
                                                  "sys them-1 1200 Слушаю"}));
    auto report = storage::get_report(*storage_, id_);
    ASSERT_TRUE(report && *report);
    EXPECT_EQ((*report)->template_key, "sale");
    EXPECT_EQ((*report)->model, "gpt-strong");
    // Compared as serialized text. Sorted object keys make the dump independent of the order in
    // which the model wrote its fields.
    EXPECT_EQ((*report)->report_json, kReport.dump());
    auto commitments = storage::list_commitments(*storage_, id_);
    ASSERT_TRUE(commitments);
    ASSERT_EQ(commitments->size(), 2u);
    EXPECT_EQ((*commitments)[0].text, "Прислать КП");
    EXPECT_EQ((*commitments)[0].due, "завтра");
    EXPECT_EQ((*commitments)[1].direction, "theirs");
    // A JSON null for the due date has to arrive as an absent value, not as the text "null".
    EXPECT_EQ((*commitments)[1].due, std::nullopt);
  }

  brindle_test::TempDir dir_;
  std::shared_ptr<storage::Storage> storage_;
  std::int64_t id_ = 0;
  Uuid uuid_{{}};
  std::string mic_bytes_;
  // The first model classifies the call and the second writes the report, as the recorded requests
  // in the own-keys test confirm.
  AnalysisModels models_{"gpt-fast", "gpt-strong"};
};

TEST_F(PipelineE2e, OwnKeysTracksBecomeAStoredReport) {
  brindle_test::FakeDeepgram deepgram;
  const std::string mic = mic_bytes_;
  // One route serves both tracks, so the handler looks at the body to decide which track it has.
  // The mic words are 0.1 s apart with the same speaker and merge into "Добрый день"; the sys
  // words have different speakers and stay separate.
  deepgram.route("POST", "/v1/listen", [mic](const brindle_test::RecordedRequest& r) {
    using W = brindle_test::FakeDeepgram::Word;
    if (r.body == mic)
      return brindle_test::Reply::json(
          200, brindle_test::FakeDeepgram::listen_answer({W{0, 0.1, 0.4, "Добрый"}, W{0, 0.5, 0.9, "день"}}));
    return brindle_test::Reply::json(
        200, brindle_test::FakeDeepgram::listen_answer({W{0, 0.3, 0.8, "Здравствуйте"}, W{1, 1.2, 1.4, "Слушаю"}}));
  });
  brindle_test::FakeOpenAi openai;
  // Answers are registered under the schema name in the request, so the two completions can share
  // one URL.
  openai.answer("classification", json{{"call_type", "sale"}, {"language", "ru"}, {"summary", "продажа"}});
  openai.answer("report", kReport);

  DeepgramClient stt("dg-key", deepgram.base_url(), kTimeout);
  OpenAiClient llm("sk-key", openai.base_url(), std::nullopt, kTimeout);
  auto result = analyze(stt, llm);
  ASSERT_TRUE(result) << result.error().format_chain();

  expect_stored_sale();
  // One request per track, mic first, with the bodies identical to the files on disk. This shows
  // that the pipeline uploads the recorder's output unchanged.
  const auto listens = deepgram.requests_to("/v1/listen");
  ASSERT_EQ(listens.size(), 2u);
  EXPECT_EQ(listens[0].body, mic_bytes_);
  EXPECT_EQ(listens[1].body, brindle_test::read_file(dir_ / "call_sys.ogg"));
  const auto completions = openai.requests_to("/chat/completions");
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[0].json()["model"], "gpt-fast");
  EXPECT_EQ(completions[0].json()["/response_format/json_schema/schema"_json_pointer], classification_schema());
  EXPECT_EQ(completions[1].json()["model"], "gpt-strong");
  // The schema of the second request follows from the first answer: "sale" in the classification
  // selects the sale report.
  EXPECT_EQ(completions[1].json()["/response_format/json_schema/schema"_json_pointer], *report_schema("sale"));
}

TEST_F(PipelineE2e, AccountServerTracksBecomeAStoredReport) {
  brindle_test::FakeAccountServer server;
  // The server answers with "me-3", but the stored segment must read "me", which exercises the
  // relabelling of the mic track.
  server.stt_segments("me", {{"me-3", 100, 900, "Добрый день"}});
  server.stt_segments("them", {{"them-0", 300, 800, "Здравствуйте"}, {"them-1", 1200, 1400, "Слушаю"}});
  server.llm_answer("classification", json{{"call_type", "sale"}, {"language", "ru"}, {"summary", "s"}});
  server.llm_answer("report", kReport);

  // The 1500 repeats the duration given to finalize_recording in SetUp.
  ServerSttClient stt(server.base_url(), "token", uuid_, 1500, kTimeout, SttChunkLimits{});
  ServerLlmClient llm(server.base_url(), "token", uuid_, kTimeout);
  auto result = analyze(stt, llm);
  ASSERT_TRUE(result) << result.error().format_chain();

  expect_stored_sale();
  // Two requests mean one per track, so neither short track was split into chunks.
  EXPECT_EQ(server.requests_to("/v1/stt").size(), 2u);
  EXPECT_EQ(server.requests_to("/v1/llm").size(), 2u);
}

// Model output the pipeline cannot use ends the run with a stored, readable error.
TEST_F(PipelineE2e, UnusableModelOutputIsStoredAsTheRunsError) {
  brindle_test::FakeAccountServer server;
  // Only the mic track gets speech here, which is why a single stored segment is expected after
  // each run.
  server.stt_segments("me", {{"me", 100, 900, "Добрый день"}});

  // 100,000 levels in 200 KB: enough to overflow the stack of anything that recurses per level.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const json classified = json{{"call_type", "sale"}, {"language", "ru"}, {"summary", "s"}};
  struct Case {
    const char* name;
    std::function<void(brindle_test::FakeOpenAi&)> arrange;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"completion content that is not JSON",
       [](brindle_test::FakeOpenAi& openai) {
         // The same prose answers whichever completion is asked for first, so the run already
         // stops at classification.
         openai.route("POST", "/chat/completions",
                      brindle_test::Reply::json(200, brindle_test::FakeOpenAi::completion("Конечно! Вот отчёт:")));
       },
       "не удалось определить тип звонка (классификация): "},
      {"classification without call_type",
       [](brindle_test::FakeOpenAi& openai) { openai.answer("classification", json{{"type", "sale"}}); },
       "модель не вернула тип звонка (call_type)"},
      {"classification as an array",
       [](brindle_test::FakeOpenAi& openai) { openai.answer("classification", json::array({"sale"})); },
       "модель не вернула тип звонка (call_type)"},
      {"a report nested 100,000 levels deep",
       [&](brindle_test::FakeOpenAi& openai) {
         // The handler captures by reference. That works because deep and classified are locals of
         // the test body and outlive the fake server created inside the loop.
         openai.route("POST", "/chat/completions", [&](const brindle_test::RecordedRequest& r) {
           // Classification gets a usable answer and only the report request gets the deep one, so
           // the run reaches the second step before it fails.
           const bool report = r.json()["/response_format/json_schema/name"_json_pointer] == "report";
           return brindle_test::Reply::json(
               200, brindle_test::FakeOpenAi::completion(report ? deep : classified.dump()));
         });
       },
       "не удалось составить отчёт: failed to parse model content as JSON: "
       "JSON nested too deeply (more than 256 levels)"},
      {"a completion reply nested 100,000 levels deep",
       [&](brindle_test::FakeOpenAi& openai) {
         // Here the HTTP reply itself is nested, not the content string inside a valid reply, so
         // the depth limit has to hold in the outer parse as well.
         openai.route("POST", "/chat/completions", brindle_test::Reply::text(200, deep));
       },
       "не удалось определить тип звонка (классификация): failed to parse openai chat completion "
       "response: JSON nested too deeply (more than 256 levels)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake per case keeps the routes of one case from answering another. The recording and
    // the account server are shared, so later cases also show that a failed run can be started
    // again.
    brindle_test::FakeOpenAi openai;
    c.arrange(openai);
    ServerSttClient stt(server.base_url(), "token", uuid_, 1500, kTimeout, SttChunkLimits{});
    OpenAiClient llm("sk-key", openai.base_url(), std::nullopt, kTimeout);
    auto result = analyze(stt, llm);
    ASSERT_FALSE(result);
    auto rec = storage::get_recording(*storage_, id_);
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((*rec)->status, RecordingStatus::Finalized);
    ASSERT_TRUE((*rec)->analysis_error);
    // The stored text is the same full chain the caller receives, so nothing is lost or reworded
    // between the two.
    EXPECT_EQ(*(*rec)->analysis_error, result.error().format_chain());
    EXPECT_TRUE((*rec)->analysis_error->starts_with(c.error_prefix)) << *(*rec)->analysis_error;
    // Stored text is valid UTF-8, so it can travel on as JSON.
    EXPECT_EQ(utf8_lossy(*(*rec)->analysis_error), *(*rec)->analysis_error);
    // Transcription finished before the model failed, and its segment is kept. The count stays at
    // one through the repeated runs, so a new run does not pile its segments on top of the old
    // ones.
    EXPECT_EQ(storage::list_segments(*storage_, id_)->size(), 1u);
  }
}

}  // namespace
}  // namespace brindle::ai
