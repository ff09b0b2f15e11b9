/*
 * Drives the admission and background run of recording analyses and deliverable builds, and checks
 * what a caller can observe: the returned refusal, the events sent to the shell, the lines on
 * stderr, the stored row and the in-flight marks. A typical test stores settings, scripts the
 * answers of the speech and language models, adds a row, calls begin_process_recording or
 * begin_build_deliverable, and waits for the job to end. The done event goes out while the mark is
 * still held, so a test that wants to start the same id again has to wait for the mark as well.
 * Latches hold a job midway where its running state is examined.
 */
#include "brindle/app/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "analysis_fixture.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle/thread.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/stderr_capture.hpp"

namespace brindle::app {
namespace {

using ai::Seg;
using nlohmann::json;
using orchestration_test::AnalysisFixture;
using state_test::exec_sql;
using state_test::Latch;
using testing::RecordedEvent;

// Upper limit for waiting on an event, so that a job that never reports fails the test instead of
// hanging it.
constexpr std::chrono::seconds kWait{20};

// Wraps a plain list as a successful Result, the form in which the speech script stores its
// answers.
Result<std::vector<Seg>> segs(std::vector<Seg> list) { return list; }

// The expected payload is built as text, so key order and the absence of spaces are checked too.
// Doubled braces are fmt escapes: progress(7, "ready", 100) gives
// {"recording_id":7,"stage":"ready","percent":100}.
std::string progress(std::int64_t id, const char* stage, int percent) {
  return fmt::format(R"({{"recording_id":{},"stage":"{}","percent":{}}})", id, stage, percent);
}
// The presence of an error decides both fields: none gives ok true and a bare null, a text gives
// ok false and the text quoted and escaped by the JSON library. An empty text would still count as
// an error.
std::string done(std::int64_t id, std::optional<std::string> error) {
  return fmt::format(R"({{"recording_id":{},"ok":{},"error":{}}})", id, error ? "false" : "true",
                     error ? json(*error).dump() : "null");
}

class AnalysisTest : public AnalysisFixture {
 protected:
  // Scripts one speech answer per speaker and two model answers in the order they are used: the
  // classification first, then the report. Each assignment replaces whatever an earlier run left
  // in the script, so this can be called again before a second analysis.
  void script_sale() {
    script_.stt["me"] = {segs({{"me-0", 1000, 2000, "Здравствуйте"}})};
    script_.stt["them"] = {segs({{"them-0", 3000, 3500, "Сколько стоит?"}})};
    script_.llm = {json::parse(R"({"summary":"s","language":"ru","call_type":"sale"})"),
                   json::parse(R"({"summary":"Продажа","commitments":[]})")};
  }
  // Admits the analysis and waits for its end (the mark let go).
  void analyse(std::int64_t id) {
    // A failed assertion here leaves only this helper; the calling test carries on with its next
    // line.
    ASSERT_OK(begin_process_recording(*state_, id));
    // The count covers all done events the handle has seen, so a test that calls this twice needs
    // a fresh handle, or the first run's event would satisfy the second wait.
    ASSERT_TRUE(handle_->wait_for(kEventAnalysisDone, 1, kWait));
    wait_idle();
  }
};

// The kind of conversation decides which stages run. Each case compares the complete event list,
// so an extra, missing or reordered event fails it as surely as a wrong percentage.
TEST_F(AnalysisTest, ProgressAndDoneEventsOfEachKindOfConversation) {
  use_settings(own_keys());
  struct Case {
    const char* name;
    bool lesson;
    const char* call_type;  // none: no classification
    std::vector<std::pair<const char*, int>> stages;
  };
  // A sale passes through all six stages. A lesson has no classifying step and a conversation
  // classified as not_a_call has no reporting step, but the stages they share keep the same
  // percentages and both still end at 100.
  const Case cases[] = {
      {"sale", false, "sale",
       {{"transcribing", 25}, {"transcribing", 50}, {"classifying", 60}, {"analyzing", 75}, {"reporting", 85}, {"ready", 100}}},
      {"lesson", true, nullptr,
       {{"transcribing", 25}, {"transcribing", 50}, {"analyzing", 75}, {"reporting", 85}, {"ready", 100}}},
      {"no call", false, "not_a_call",
       {{"transcribing", 25}, {"transcribing", 50}, {"classifying", 60}, {"analyzing", 75}, {"ready", 100}}},
  };
  for (const auto& c : cases) {
    // A new handle per case starts with an empty event list, which the exact comparison below
    // depends on.
    handle_ = std::make_shared<testing::RecordingAppHandle>();
    state_->set_app_handle(handle_);
    script_sale();
    script_.llm.clear();
    // The script must match the stages: a lesson is never classified, so it gets only the final
    // answer, while the other two cases need the classification queued ahead of it.
    if (c.call_type) script_.llm.push_back(json{{"call_type", c.call_type}, {"language", "ru"}, {"summary", "s"}});
    script_.llm.push_back(json::parse(R"({"summary":"итог","commitments":[]})"));
    const auto id = add_recording(c.lesson);
    analyse(id);

    std::vector<RecordedEvent> expected;
    for (auto [stage, percent] : c.stages) expected.push_back({"analysis-progress", progress(id, stage, percent)});
    expected.push_back({"analysis-done", done(id, std::nullopt)});
    EXPECT_EQ(handle_->events(), expected) << c.name;
    auto row = storage::get_recording(*state_->storage, id);
    EXPECT_EQ((*row)->status, storage::RecordingStatus::Ready) << c.name;
  }
  // Pins the helper itself to a literal, since the loop above only compares events with text that
  // the helper produced.
  EXPECT_EQ(done(7, std::nullopt), R"({"recording_id":7,"ok":true,"error":null})");
}

TEST_F(AnalysisTest, PipelineFailureIsLoggedAndReported) {
  use_settings(own_keys());
  script_sale();
  script_.llm.clear();  // the classification gets no answer
  const auto id = add_recording();
  // Capturing starts before the job and is taken after analyse has waited for its end, so lines
  // written by the background thread are included.
  brindle_test::StderrCapture err;
  analyse(id);
  const std::string log = err.take();
  auto row = storage::get_recording(*state_->storage, id);
  const std::string stored = (*row)->analysis_error.value_or("<none>");
  EXPECT_EQ(log, fmt::format("brindle: analysis #{} failed: {}\n", id, stored));
  EXPECT_EQ(handle_->payloads(kEventAnalysisDone), std::vector<std::string>{done(id, stored)});
}

// Each case sets up the stored settings and the recording in progress, then tries one admission.
// The first case breaks two rules at once, signed out and being recorded, and expects the sign-in
// text, which shows that this check comes first.
TEST_F(AnalysisTest, AdmissionRefusalsInTheirOrder) {
  const auto id = add_recording();
  struct Case {
    const char* name;
    std::function<void(AnalysisTest&)> arrange;
    std::int64_t recording;  // current_recording_id
    std::string refusal;     // empty: admitted
  };
  // Starts from complete own-key settings, so a case names only what it changes. The change is
  // captured by copy because the returned function runs later, in the loop.
  auto settings_with = [](std::function<void(AiSettings&)> change) {
    return [change](AnalysisTest& t) {
      AiSettings s = t.own_keys();
      change(s);
      t.use_settings(s);
    };
  };
  const std::string keys = "не заданы ключ(и) Deepgram/OpenAI — укажите их в настройках";
  const std::string server = "не задан адрес или токен сервера — укажите их в настройках";
  // The sign-in check treats a token made of a space and a no-break space as missing. The checks
  // on keys and server address look only for emptiness, so the later cases with blanks are
  // admitted.
  const std::vector<Case> cases = {
      {"signed out, even while recording it", settings_with([](AiSettings& s) { s.server_token = " \u00a0"; }), id,
       "нужна регистрация — войдите через Telegram"},
      {"being recorded", settings_with([](AiSettings&) {}), id, "recording is still active; wait for it to stop"},
      {"settings unreadable",
       [](AnalysisTest& t) {
         // The settings have to be written first: the table was emptied after the previous case,
         // and the UPDATE would otherwise find no row to turn into a blob.
         t.use_settings(t.own_keys());
         exec_sql(t.db_path(), "UPDATE settings SET value = X'00' WHERE key = 'model_strong'");
       },
       0, ""},
      {"account without address", settings_with([](AiSettings& s) {
         s.mode = "account";
         s.server_url = "";
       }),
       0, server},
      {"own keys, one missing", settings_with([](AiSettings& s) { s.openai_key = ""; }), 0, keys},
      {"other letter case is own keys", settings_with([](AiSettings& s) {
         // The mode is compared with exact letter case, so "Account" falls under the own-keys rule
         // and the missing Deepgram key produces the keys text, not the server text.
         s.mode = "Account";
         s.deepgram_key = "";
       }),
       0, keys},
      {"empty mode is own keys", settings_with([](AiSettings& s) {
         s.mode = "";
         s.openai_key = "";
       }),
       0, keys},
      {"another recording runs", settings_with([](AiSettings&) {}), id + 1, ""},
      {"blanks count as present", settings_with([](AiSettings& s) {
         s.deepgram_key = "  ";
         s.openai_key = " ";
       }),
       0, ""},
      {"account with blanks", settings_with([](AiSettings& s) {
         s.mode = "account";
         s.server_url = " ";
       }),
       0, ""},
  };
  for (const auto& c : cases) {
    c.arrange(*this);
    state_->current_recording_id = c.recording;
    std::string expected = c.refusal;
    // This text comes from the storage layer, so it is read back after the case is arranged
    // instead of being written in the table. It also makes expected non-empty, which sends the
    // case into the refusal branch.
    if (std::string(c.name) == "settings unreadable") {
      expected = storage::get_setting(*state_->storage, "model_strong").error().format_chain();
    }
    // The spawn counter runs on across cases, so each one compares against its value just before
    // the call.
    const int spawns = analysis_spawns_;
    stt_gate_ = std::make_shared<Latch>();  // admitted analyses wait until checked
    auto got = begin_process_recording(*state_, id);
    if (expected.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().format_chain();
      EXPECT_EQ(analysis_spawns_, spawns + 1) << c.name;
      // in_flight lists analyses before the bar and builds after it: a running analysis of 5 reads
      // "5|", a build of 5 reads "|5", and an idle state reads "|".
      EXPECT_EQ(in_flight(), fmt::format("{}|", id)) << c.name;
      // While it runs, the same id is refused with the last check's text.
      auto again = begin_process_recording(*state_, id);
      ASSERT_FALSE(again) << c.name;
      EXPECT_EQ(again.error().format_chain(), "анализ этой записи уже идёт");
      // The gate has to open before the wait, as the admitted analysis is held at it and keeps its
      // mark until it finishes.
      stt_gate_->open();
      wait_idle();
    } else {
      // A refusal must leave no trace: no thread started and no mark left behind that would block
      // the next attempt.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().format_chain(), expected) << c.name;
      EXPECT_EQ(analysis_spawns_, spawns) << c.name;
      EXPECT_EQ(in_flight(), "|") << c.name;
    }
    // Empties the table so that nothing from this case, such as the unreadable blob, reaches the
    // next one.
    exec_sql(db_path(), "DELETE FROM settings");
  }
  state_->current_recording_id = 0;
}

// Account mode needs an address and a token and ignores the keys; every other mode shown needs
// both keys and ignores the server fields. Presence means not empty, so a single blank or a tab is
// enough.
TEST_F(AnalysisTest, CredentialsRule) {
  struct Case {
    const char* mode;
    const char *url, *token, *deepgram, *openai;
    bool ready;
  };
  const Case cases[] = {
      {"account", "https://s", "t", "", "", true},   {"account", "https://s", "", "d", "o", false},
      {"account", "", "t", "d", "o", false},         {"account", " ", " ", "", "", true},
      {"own", "", "", "d", "o", true},               {"own", "https://s", "t", "d", "", false},
      {"Account", "https://s", "t", "", "o", false}, {"", "", "", "  ", "\t", true},
  };
  for (const auto& c : cases) {
    // The fields are filled by position: the two keys first, then four that the rule does not
    // need, then mode, address and token. The order differs from that of the Case columns.
    AiSettings s{c.deepgram, c.openai, "", "", "", "", c.mode, c.url, c.token};
    EXPECT_EQ(has_analysis_credentials(s), c.ready) << c.mode << " " << c.url << " " << c.token;
  }
}

// A shell may react to the done event by asking for the same recording again. The mark is still
// held at that moment, so the request is refused; were it admitted, each done event could start
// the next run without end.
TEST_F(AnalysisTest, DoneHandlerThatAsksAgainIsRefusedEveryTime) {
  use_settings(own_keys());
  script_sale();
  const auto id = add_recording();
  std::vector<std::string> answers;
  handle_->on_emit([&](std::string_view event, const std::string&) {
    if (event != kEventAnalysisDone) return;
    auto again = begin_process_recording(*state_, id);
    answers.push_back(again ? "admitted" : again.error().format_chain());
  });
  analyse(id);
  // The handler refers to locals of this test and would also answer the next run, so it is removed
  // before that run starts.
  handle_->on_emit({});
  EXPECT_EQ(answers, std::vector<std::string>{"анализ этой записи уже идёт"});
  // Once the mark is gone the recording can be analysed again.
  script_sale();
  ASSERT_OK(begin_process_recording(*state_, id));
  // Two, because the handle still counts the done event of the first run.
  ASSERT_TRUE(handle_->wait_for(kEventAnalysisDone, 2, kWait));
}

TEST_F(AnalysisTest, ConcurrentAdmissionsOfOneIdAdmitOne) {
  use_settings(own_keys());
  script_sale();
  // Holds the winner inside its analysis until every thread has had its answer. Without it a quick
  // run could release the mark early and a late thread would be admitted as well.
  stt_gate_ = std::make_shared<Latch>();
  const auto id = add_recording();
  constexpr int kThreads = 32;
  std::atomic<int> admitted{0}, refused{0};
  // Releases all 32 threads together, so that their admissions overlap instead of running one
  // after another.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      auto got = begin_process_recording(*state_, id);
      if (got) {
        ++admitted;
      } else if (got.error().format_chain() == "анализ этой записи уже идёт") {
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted, 1);
  // Any other error text is counted in neither total, so it would show here as fewer than 31
  // refusals.
  EXPECT_EQ(refused, kThreads - 1);
  EXPECT_EQ(analysis_spawns_, 1);
  stt_gate_->open();
  ASSERT_TRUE(handle_->wait_for(kEventAnalysisDone, 1, kWait));
}

// Builds and analyses keep separate marks: a second build of the same recording is refused, while
// an analysis of it is admitted and finishes beside the held build.
TEST_F(AnalysisTest, BuildMarkIsHeldForTheWholeBuild) {
  const auto id = add_recording();
  build_gate_ = std::make_shared<Latch>();
  // No sign-in is needed for a build.
  ASSERT_OK(begin_build_deliverable(*state_, id));
  auto again = begin_build_deliverable(*state_, id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().format_chain(), "сборка этого файла уже идёт");
  EXPECT_EQ(in_flight(), fmt::format("|{}", id));

  // An analysis of the same recording runs beside the build.
  use_settings(own_keys());
  script_sale();
  ASSERT_OK(begin_process_recording(*state_, id));
  ASSERT_TRUE(handle_->wait_for(kEventAnalysisDone, 1, kWait));
  EXPECT_EQ(handle_->payloads(kEventAnalysisDone), std::vector<std::string>{done(id, std::nullopt)});
  // The done event precedes the release of the analysis mark, so the state is polled. wait_idle
  // would not do here, because the build is still held at its gate.
  EXPECT_TRUE(brindle_test::eventually([&] { return in_flight() == fmt::format("|{}", id); })) << in_flight();
  EXPECT_EQ(builds_done_, 0);

  build_gate_->open();
  wait_idle();
  EXPECT_EQ(builds_done_, 1);
  build_gate_.reset();
  ASSERT_OK(begin_build_deliverable(*state_, id));
  wait_idle();
  EXPECT_EQ(builds_done_, 2);
  // Three builds were requested after the one refusal is counted, but only the two admitted ones
  // started a thread.
  EXPECT_EQ(build_spawns_, 2);
}

TEST_F(AnalysisTest, BuildOfTheRecordingBeingRecordedIsRefused) {
  const auto id = add_recording();
  state_->current_recording_id = id;
  auto got = begin_build_deliverable(*state_, id);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().format_chain(), "запись ещё идёт — дождитесь остановки");
  EXPECT_EQ(build_spawns_, 0);
  // Only the id being recorded is refused. No row was added for id + 1, so this also shows that
  // admission of a build does not look the recording up.
  ASSERT_OK(begin_build_deliverable(*state_, id + 1));
  state_->current_recording_id = 0;
}

// When the thread cannot start, the caller gets the error directly, with context naming the kind
// of job. The mark already taken is given back, and no done event is sent for a job that never
// ran.
TEST_F(AnalysisTest, ThreadThatCannotStartIsReportedAndLetsTheMarkGo) {
  use_settings(own_keys());
  const auto id = add_recording();
  {
    // Makes the next thread start fail with this text. The block ends the hook's life before the
    // second job is tried.
    ScopedSpawnFailure refuse(1, "Resource temporarily unavailable (os error 11)");
    auto got = begin_process_recording(*state_, id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().format_chain(), "failed to spawn analysis thread: Resource temporarily unavailable (os error 11)");
  }
  EXPECT_EQ(in_flight(), "|");
  {
    ScopedSpawnFailure refuse(1, "Resource temporarily unavailable (os error 11)");
    auto got = begin_build_deliverable(*state_, id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().format_chain(),
              "failed to spawn deliverable build thread: Resource temporarily unavailable (os error 11)");
  }
  EXPECT_EQ(in_flight(), "|");
  EXPECT_TRUE(handle_->events().empty());
}

// Account mode reads the row for its uuid; a row that cannot be used ends the analysis without
// touching the database.
TEST_F(AnalysisTest, AccountModeRowFailures) {
  use_settings(account());
  const auto id = add_recording();
  // An id for which no row was added; admission still accepts it, and the failure comes from the
  // running job.
  const auto missing = id + 6;
  const std::string before = recordings_dump();

  {
    brindle_test::StderrCapture err;
    analyse(missing);
    EXPECT_EQ(err.take(), fmt::format("brindle: analysis #{} aborted — recording not found for server UUID\n", missing));
    EXPECT_EQ(handle_->payloads(kEventAnalysisDone),
              std::vector<std::string>{done(missing, fmt::format("recording {} not found", missing))});
  }
  {
    // The new handle forgets the first case's done event, which would otherwise end the wait in
    // analyse too soon and appear among the payloads.
    handle_ = std::make_shared<testing::RecordingAppHandle>();
    state_->set_app_handle(handle_);
    // Renaming the table makes every read of it fail while keeping the rows for the final
    // comparison.
    exec_sql(db_path(), "ALTER TABLE recordings RENAME TO recordings_away");
    // The cause has to be read while the table is away, so that it equals the one the analysis
    // meets.
    const std::string cause = storage::get_recording(*state_->storage, id).error().format_chain();
    brindle_test::StderrCapture err;
    analyse(id);
    EXPECT_EQ(err.take(), fmt::format("brindle: analysis #{} aborted — failed to load recording: {}\n", id, cause));
    EXPECT_EQ(handle_->payloads(kEventAnalysisDone), std::vector<std::string>{done(id, "load recording: " + cause)});
    exec_sql(db_path(), "ALTER TABLE recordings_away RENAME TO recordings");
  }
  EXPECT_EQ(recordings_dump(), before);

  // A send that fails in these two cases is not logged.
  handle_->refuse_with("window gone");
  {
    brindle_test::StderrCapture err;
    // analyse cannot be used here: with sends refused there is no done event to wait for, so the
    // test waits only for the mark.
    ASSERT_OK(begin_process_recording(*state_, missing));
    wait_idle();
    EXPECT_EQ(err.take(), fmt::format("brindle: analysis #{} aborted — recording not found for server UUID\n", missing));
  }
  {
    exec_sql(db_path(), "ALTER TABLE recordings RENAME TO recordings_away");
    brindle_test::StderrCapture err;
    ASSERT_OK(begin_process_recording(*state_, id));
    wait_idle();
    const std::string log = err.take();
    exec_sql(db_path(), "ALTER TABLE recordings_away RENAME TO recordings");
    // The database's own cause is not repeated here; the prefix and the single newline are enough
    // to show that the refused send added no second line.
    EXPECT_TRUE(log.starts_with(fmt::format("brindle: analysis #{} aborted — failed to load recording: ", id))) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
  handle_->refuse_with(std::nullopt);

  // A uuid that is not one: the invariant line, no event, and the mark goes.
  handle_ = std::make_shared<testing::RecordingAppHandle>();
  state_->set_app_handle(handle_);
  exec_sql(db_path(), fmt::format("UPDATE recordings SET uuid = 'not-a-uuid' WHERE id = {}", id));
  const std::string broken = recordings_dump();
  {
    brindle_test::StderrCapture err;
    ASSERT_OK(begin_process_recording(*state_, id));
    wait_idle();
    EXPECT_EQ(err.take(), "brindle: recording uuid must be valid RFC 4122 after migration 005\n");
  }
  EXPECT_TRUE(handle_->events().empty());
  EXPECT_EQ(recordings_dump(), broken);
  // None of the failures above got as far as handing an account to the back ends.
  EXPECT_TRUE(seen_accounts_.empty());
}

// With own keys no row is read ahead for a uuid, so a missing recording surfaces inside the
// pipeline. The log therefore says "failed" and not "aborted", unlike in account mode.
TEST_F(AnalysisTest, OwnKeysMissingRowIsThePipelinesFailure) {
  use_settings(own_keys());
  brindle_test::StderrCapture err;
  analyse(99);
  EXPECT_EQ(err.take(), "brindle: analysis #99 failed: recording 99 not found\n");
  EXPECT_EQ(handle_->payloads(kEventAnalysisDone), std::vector<std::string>{done(99, "recording 99 not found")});
}

TEST_F(AnalysisTest, AccountModeHandsTheRowsUuidAndDurationToTheBackEnds) {
  use_settings(account());
  script_sale();
  const auto id = add_recording();
  analyse(id);
  // The first star takes the value out of the Result, the second takes the row out of the
  // optional.
  const auto row = **storage::get_recording(*state_->storage, id);
  ASSERT_EQ(seen_accounts_.size(), 1u);
  // Each entry is itself optional, so it is checked before its uuid and duration are read.
  ASSERT_TRUE(seen_accounts_[0]);
  EXPECT_EQ(seen_accounts_[0]->uuid.to_string(), row.uuid);
  EXPECT_EQ(seen_accounts_[0]->duration_ms, std::optional<std::int64_t>(60000));
}

TEST_F(AnalysisTest, FailedSendsAreLoggedAndTheRunGoesOn) {
  use_settings(own_keys());
  script_sale();
  const auto id = add_recording();
  handle_->refuse_with("webview closed");
  brindle_test::StderrCapture err;
  ASSERT_OK(begin_process_recording(*state_, id));
  wait_idle();
  const std::string progress_line =
      fmt::format("brindle: failed to emit analysis-progress for #{}: webview closed\n", id);
  std::string expected;
  // Six progress lines match the six stages of a sale: a refused send is logged and the next stage
  // still reports. One done line follows, and the row ends as Ready all the same.
  for (int i = 0; i < 6; ++i) expected += progress_line;
  expected += fmt::format("brindle: failed to emit analysis-done for #{}: webview closed\n", id);
  EXPECT_EQ(err.take(), expected);
  EXPECT_EQ((**storage::get_recording(*state_->storage, id)).status, storage::RecordingStatus::Ready);
}

// A shell that throws while sending still lets the mark go (the thread's panic is logged).
TEST_F(AnalysisTest, ThrowingSendStillReleasesTheMark) {
  use_settings(own_keys());
  script_sale();
  const auto id = add_recording();
  // Only the done event throws, so the pipeline itself has finished and the exception escapes from
  // the last send.
  handle_->on_emit([](std::string_view event, const std::string&) {
    if (event == kEventAnalysisDone) throw std::runtime_error("shell gone");
  });
  brindle_test::StderrCapture err;
  ASSERT_OK(begin_process_recording(*state_, id));
  wait_idle();
  EXPECT_EQ(err.take(), "brindle: thread (unnamed) panicked: shell gone\n");
  handle_->on_emit({});
  script_sale();
  ASSERT_OK(begin_process_recording(*state_, id));
  ASSERT_TRUE(handle_->wait_for(kEventAnalysisDone, 1, kWait));
}

// With no handle set, events are dropped silently instead of being logged as failed sends. A
// successful run therefore writes nothing, and the one captured line belongs to the missing
// recording 99.
TEST_F(AnalysisTest, WithoutAHandleOnlyLogLinesAreWritten) {
  state_->set_app_handle(nullptr);
  use_settings(own_keys());
  const auto ok = add_recording();
  script_sale();
  brindle_test::StderrCapture err;
  ASSERT_OK(begin_process_recording(*state_, ok));
  wait_idle();
  ASSERT_OK(begin_process_recording(*state_, 99));
  wait_idle();
  EXPECT_EQ(err.take(), "brindle: analysis #99 failed: recording 99 not found\n");
  EXPECT_EQ((**storage::get_recording(*state_->storage, ok)).status, storage::RecordingStatus::Ready);
  // The fixture still owns its handle, but the state no longer refers to it, so it must have
  // received nothing.
  EXPECT_TRUE(handle_->events().empty());
}

}  // namespace
}  // namespace brindle::app
