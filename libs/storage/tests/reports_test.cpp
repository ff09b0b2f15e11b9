/*
 * Tests the reports part of the store: one report per recording, commitments, the outcome of a
 * failed analysis, and mistake statistics over lesson reports. Rows are written through the
 * store's functions and mostly read back the same way, with a raw connection for counts and for
 * columns checked directly. Several expectations use literal ids, which works because each test
 * starts with an empty store whose ids count up from 1.
 */
#include "brindle/storage/reports.hpp"

#include <gtest/gtest.h>

#include "brindle/storage/recordings.hpp"
#include "db_helpers.hpp"

namespace {

using namespace brindle::storage;
using storage_test::RawDb;
using Reports = storage_test::StoreFixture;

TEST_F(Reports, OneReportPerRecording) {
  std::int64_t id = add_recording();
  auto none = get_report(db(), id);
  ASSERT_OK(none);
  EXPECT_FALSE(*none);
  ASSERT_OK(upsert_report(db(), id, "sales", R"({"summary":"a"})", "gpt-a"));
  // Same recording, different template, text and model: the second call replaces all three, and
  // the count below stays at 1.
  ASSERT_OK(upsert_report(db(), id, "standup", R"({"summary":"b"})", "gpt-b"));
  EXPECT_EQ(**get_report(db(), id), (ReportRow{id, "standup", R"({"summary":"b"})", "gpt-b"}));
  EXPECT_EQ(RawDb(path).one("SELECT count(*) FROM reports"), "1");
  EXPECT_EQ(upsert_report(db(), id + 1, "sales", "{}", "m").error().outer(), "FOREIGN KEY constraint failed");
}

TEST_F(Reports, CommitmentsInInsertionOrder) {
  std::int64_t id = add_recording();
  ASSERT_OK(insert_commitment(db(), id, "task", "mine", "send the deck", std::nullopt, "2024-06-01"));
  ASSERT_OK(insert_commitment(db(), id, "promise", "theirs", "call back", "Anna", std::nullopt));
  auto list = list_commitments(db(), id);
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 2u);
  // "open" was never passed in; a new commitment starts with it.
  EXPECT_EQ((*list)[0], (Commitment{1, id, "task", "mine", "send the deck", std::nullopt, "2024-06-01", "open"}));
  EXPECT_EQ((*list)[1], (Commitment{2, id, "promise", "theirs", "call back", "Anna", std::nullopt, "open"}));
  EXPECT_TRUE(list_commitments(db(), id + 1)->empty());
  EXPECT_EQ(insert_commitment(db(), id + 1, "t", "mine", "x", std::nullopt, std::nullopt).error().outer(),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(insert_lesson_mistake(db(), id + 1, "c", "s", "a", "b", "w").error().outer(),
            "FOREIGN KEY constraint failed");
}

TEST_F(Reports, FinishWithErrorDependsOnTheRecordingsOwnError) {
  std::int64_t ok = add_recording("ok"), failed = add_recording("failed");
  ASSERT_OK(finalize_recording(db(), ok, 1000));
  ASSERT_OK(set_recording_error(db(), failed, "mic lost"));
  // Each recording is finished twice, so the later message must replace "first". Its own error
  // decides the status: without one it returns to finalized, and with "mic lost" it goes to error,
  // keeping that text.
  for (std::int64_t id : {ok, failed}) {
    ASSERT_OK(set_status(db(), id, RecordingStatus::Analyzing));
    ASSERT_OK(finish_analysis_with_error(db(), id, "first"));
    ASSERT_OK(finish_analysis_with_error(db(), id, "llm: timeout"));
  }
  RawDb raw(path);
  EXPECT_EQ(raw.rows("SELECT status, error, analysis_error FROM recordings ORDER BY id"),
            (std::vector<std::string>{"finalized|NULL|llm: timeout", "error|mic lost|llm: timeout"}));
}

TEST_F(Reports, LessonStatsOverTheNewestLessonReports) {
  EXPECT_TRUE(lesson_stats(db(), 10)->empty());
  // Recordings 1..12 have lesson reports (3..12 are the newest ten), 13 a sales report.
  for (int i = 1; i <= 13; ++i) {
    // The id equals `i` here, which the numbers given to `mistake` below rely on.
    std::int64_t id = add_recording(std::to_string(i));
    ASSERT_OK(upsert_report(db(), id, i == 13 ? "sales" : "english_lesson", "{}", "m"));
  }
  auto mistake = [&](std::int64_t id, const char* category) {
    ASSERT_OK(insert_lesson_mistake(db(), id, category, "major", "he go", "he goes", "third person"));
  };
  mistake(1, "outside");   // beyond the limit
  mistake(2, "outside");
  mistake(13, "grammar");  // not a lesson report
  mistake(12, "grammar");
  mistake(12, "grammar");
  mistake(11, "grammar");
  mistake(10, "articles");
  mistake(9, "articles");
  mistake(8, "vocab");
  mistake(8, "vocab");
  mistake(7, "apple");
  mistake(7, "Zed");
  mistake(3, "pron");  // is_lesson is not looked at; 4, 5 and 6 have no mistakes yet take places
  auto stats = lesson_stats(db(), 10);
  ASSERT_OK(stats);
  // Each entry is category, mistakes, recordings: grammar has two from 12 and one from 11, so 3
  // and 2. Higher counts come first, and among the single ones "Zed" precedes "apple" because
  // capitals sort first in byte order.
  EXPECT_EQ(*stats, (std::vector<LessonMistakeStat>{{"grammar", 3, 2},
                                                    {"articles", 2, 2},
                                                    {"vocab", 2, 1},
                                                    {"Zed", 1, 1},
                                                    {"apple", 1, 1},
                                                    {"pron", 1, 1}}));
  // The limit counts reports, not categories. The newest lesson report is 12, with two grammar
  // mistakes; the newer sales report 13 does not use up the place.
  EXPECT_EQ(*lesson_stats(db(), 1), (std::vector<LessonMistakeStat>{{"grammar", 2, 1}}));
  EXPECT_TRUE(lesson_stats(db(), 0)->empty());
}

}  // namespace
