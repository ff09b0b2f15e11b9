/*
 * Checks the view that gathers a recording's status, report, transcript segments, commitments and
 * analysis error, and the JSON text made from it. No analysis runs: rows are written straight
 * through the storage layer, load_analysis_view reads them back, and to_json output is compared as
 * a whole. A missing recording or a failed read of one part fails the entire view.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis_fixture.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle/storage/transcripts.hpp"

namespace brindle::app {
namespace {

class AnalysisViewTest : public orchestration_test::AnalysisFixture {};

TEST_F(AnalysisViewTest, ViewOfARecordingWithoutReport) {
  const auto id = add_recording();
  auto& db = *state_->storage;
  // The later segment is inserted first, so the view has to order by start time: 1000 comes before
  // 3000. The quotes inside the second text exercise JSON escaping.
  const std::vector<storage::NewSegment> segments = {{"sys", "them-0", 3000, 3500, "Сколько?"},
                                                     {"mic", "me", 1000, 2000, "Добрый \"день\""}};
  ASSERT_OK(storage::insert_segments(db, id, segments));
  // Between them the two commitments show both optional fields set and unset: the first has only a
  // due text, the second only an assignee.
  ASSERT_OK(storage::insert_commitment(db, id, "promise", "mine", "Прислать КП", std::nullopt, "завтра"));
  ASSERT_OK(storage::insert_commitment(db, id, "task", "theirs", "Оплатить", "Иван", std::nullopt));
  // Ending an analysis with an error still leaves the status as "finalized"; the failure is
  // visible only in analysis_error.
  ASSERT_OK(storage::finish_analysis_with_error(db, id, "сеть: timeout"));

  auto view = load_analysis_view(*state_, id);
  ASSERT_OK(view);
  EXPECT_EQ(view->status, "finalized");
  EXPECT_EQ(view->report_json, std::nullopt);
  EXPECT_EQ(view->template_key, std::nullopt);
  ASSERT_EQ(view->segments.size(), 2u);
  EXPECT_EQ(view->segments[0].t_start_ms, 1000);
  ASSERT_EQ(view->commitments.size(), 2u);
  EXPECT_LT(view->commitments[0].id, view->commitments[1].id);
  // Ids are assigned by the store, so they are read from the view and placed into the expected
  // text, each followed by the recording's id.
  const auto s0 = view->segments[0].id, s1 = view->segments[1].id;
  const auto c0 = view->commitments[0].id, c1 = view->commitments[1].id;
  // Comparing the whole text fixes the key order, null for absent values, and Cyrillic written
  // unescaped. In the raw strings a backslash before a quote is part of the JSON.
  EXPECT_EQ(to_json(*view),
            fmt::format(R"({{"status":"finalized","report_json":null,"template_key":null,"segments":[)"
                        R"({{"id":{},"recording_id":{},"track":"mic","speaker":"me","t_start_ms":1000,"t_end_ms":2000,"text":"Добрый \"день\""}},)"
                        R"({{"id":{},"recording_id":{},"track":"sys","speaker":"them-0","t_start_ms":3000,"t_end_ms":3500,"text":"Сколько?"}}],)"
                        R"("commitments":[)"
                        R"({{"id":{},"recording_id":{},"kind":"promise","direction":"mine","text":"Прислать КП","assignee":null,"due":"завтра","status":"open"}},)"
                        R"({{"id":{},"recording_id":{},"kind":"task","direction":"theirs","text":"Оплатить","assignee":"Иван","due":null,"status":"open"}}],)"
                        R"("analysis_error":"сеть: timeout"}})",
                        s0, id, s1, id, c0, id, c1, id));

  // After a report is stored the view must be loaded again, as the earlier one is a snapshot. The
  // report then appears as the stored text, together with its template key.
  ASSERT_OK(storage::upsert_report(db, id, "sale", R"({"summary":"x"})", "gpt"));
  view = load_analysis_view(*state_, id);
  ASSERT_OK(view);
  EXPECT_EQ(view->report_json, R"({"summary":"x"})");
  EXPECT_EQ(view->template_key, "sale");
}

TEST_F(AnalysisViewTest, FailuresStopTheView) {
  auto missing = load_analysis_view(*state_, 99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().format_chain(), "запись 99 не найдена");

  // The recording must exist here, otherwise the load would stop at the missing row and never
  // reach the reports table.
  const auto id = add_recording();
  state_test::exec_sql(db_path(), "ALTER TABLE reports RENAME TO reports_away");
  auto broken = load_analysis_view(*state_, id);
  ASSERT_FALSE(broken);
  // The storage error is passed on with no added context. The expected text comes from the same
  // failing read, so it has to be taken before the table gets its name back.
  EXPECT_EQ(broken.error().format_chain(), storage::get_report(*state_->storage, id).error().format_chain());
  state_test::exec_sql(db_path(), "ALTER TABLE reports_away RENAME TO reports");
}

}  // namespace
}  // namespace brindle::app
