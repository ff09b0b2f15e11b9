/*
 * Tests that transcript segments, their full-text index and the analysis results of a recording
 * are stored and cleared in step. Data goes in mainly through the library's calls; RawDb then
 * inspects the tables, with an integrity check and word searches for the index. Failures are
 * provoked by triggers and a dropped table. They show that these operations are not undone as a
 * whole, so the order of their statements is part of the tested behaviour.
 */
#include "brindle/storage/transcripts.hpp"

#include <gtest/gtest.h>

#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "db_helpers.hpp"

namespace {

using namespace brindle::storage;
using storage_test::RawDb;

struct Transcripts : storage_test::StoreFixture {
  // FTS5's own comparison of the index with the content table (rank 1 makes it read the content).
  std::string fts_check() {
    // Inserting into the column named like the table is how FTS5 takes commands. The result is the
    // error text, empty when index and content agree.
    return RawDb(path).try_exec("INSERT INTO transcripts_fts(transcripts_fts, rank) VALUES('integrity-check', 1)");
  }
  std::vector<std::string> match(const std::string& word) {
    // An index rowid equals the id of its transcripts row, so the results can be compared with
    // segment ids.
    return RawDb(path).rows("SELECT rowid FROM transcripts_fts WHERE transcripts_fts MATCH '" + word + "' ORDER BY rowid");
  }
  // Gives a recording two segments, one row in each of the four result tables and an analysis
  // error. A failed ASSERT_OK leaves just this helper and the calling test goes on.
  void store_results(std::int64_t id, const std::string& word) {
    std::vector<NewSegment> segs = {{"mic", "me", 0, 900, word + " one"}, {"sys", "them", 500, 1500, word + " two"}};
    ASSERT_OK(insert_segments(db(), id, segs));
    ASSERT_OK(upsert_report(db(), id, "english_lesson", "{}", "m"));
    ASSERT_OK(insert_commitment(db(), id, "task", "mine", "send", std::nullopt, std::nullopt));
    ASSERT_OK(insert_lesson_mistake(db(), id, "grammar", "minor", "a", "b", "c"));
    RawDb(path).exec("INSERT INTO report_entities (recording_id, kind, payload_json) VALUES (" + std::to_string(id) +
                     ", 'k', '{}')");
    ASSERT_OK(finish_analysis_with_error(db(), id, "earlier failure"));
  }
  // Joins the row counts in the order of the table list, then the analysis error: "21111|earlier
  // failure" is two transcripts and one row in each other table. A count above 9 would make the
  // digits ambiguous.
  std::string counts(std::int64_t id) {
    std::string r = std::to_string(id);
    RawDb raw(path);
    std::string out;
    for (const char* table : {"transcripts", "commitments", "lesson_mistakes", "report_entities", "reports"}) {
      out += raw.one(std::string("SELECT count(*) FROM ") + table + " WHERE recording_id = " + r);
    }
    return out + "|" + raw.one("SELECT analysis_error FROM recordings WHERE id = " + r);
  }
};

TEST_F(Transcripts, SegmentsAreStoredWithTheirIndexRows) {
  std::int64_t id = add_recording();
  // An empty list succeeds and uses up no ids, so the segments below are numbered from 1.
  ASSERT_OK(insert_segments(db(), id, {}));
  std::vector<NewSegment> mic = {{"mic", "me", 0, 1000, "привет как дела"}, {"mic", "me", 3000, 4000, "budget approved"}};
  std::vector<NewSegment> sys = {{"sys", "them", 1500, 2500, "отлично"}, {"sys", "them", 4500, 5000, "deadline friday"}};
  ASSERT_OK(insert_segments(db(), id, mic));
  ASSERT_OK(insert_segments(db(), id, sys));

  auto segs = list_segments(db(), id);
  ASSERT_OK(segs);
  std::vector<std::string> order;
  for (const auto& s : *segs) order.push_back(s.track + ":" + std::to_string(s.t_start_ms) + ":" + s.text);
  EXPECT_EQ(order, (std::vector<std::string>{"mic:0:привет как дела", "sys:1500:отлично", "mic:3000:budget approved",
                                             "sys:4500:deadline friday"}));
  // The second by start time but the third inserted, after both microphone segments, hence id 3.
  EXPECT_EQ((*segs)[1], (TranscriptSegment{3, id, "sys", "them", 1500, 2500, "отлично"}));
  EXPECT_EQ(fts_check(), "");
  EXPECT_EQ(match("budget"), std::vector<std::string>{"2"});
  EXPECT_EQ(match("отлично"), std::vector<std::string>{"3"});
  EXPECT_TRUE(list_segments(db(), id + 1)->empty());
  EXPECT_EQ(insert_segments(db(), id + 1, mic).error().outer(), "FOREIGN KEY constraint failed");
}

TEST_F(Transcripts, ClearAnalysisRemovesOnlyThatRecording) {
  std::int64_t a = add_recording("a"), b = add_recording("b");
  store_results(a, "alpha");
  store_results(b, "beta");
  EXPECT_EQ(counts(a), "21111|earlier failure");
  // Gives the row a known status, so the check below shows that clearing leaves it untouched.
  ASSERT_OK(set_status(db(), a, RecordingStatus::Ready));

  ASSERT_OK(clear_analysis(db(), a));
  EXPECT_EQ(counts(a), "00000|NULL");
  EXPECT_EQ(counts(b), "21111|earlier failure");
  EXPECT_EQ((*get_recording(db(), a))->status, RecordingStatus::Ready);
  // Index entries left behind by deleted transcripts would be reported here, since the index does
  // not follow deletions by itself.
  EXPECT_EQ(fts_check(), "");
  EXPECT_TRUE(match("alpha").empty());
  EXPECT_EQ(match("beta").size(), 2u);
  // Clearing a recording that does not exist is a success with nothing to delete.
  ASSERT_OK(clear_analysis(db(), 9999));
}

// The first failing statement ends an operation; what ran before it stays.
TEST_F(Transcripts, PartialFailuresKeepWhatRanBefore) {
  std::int64_t id = add_recording();
  RawDb raw(path);
  // ABORT undoes just the statement that fired the trigger, so rows written by earlier statements
  // remain.
  raw.exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON transcripts WHEN NEW.text = 'boom' "
           "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  std::vector<NewSegment> segs = {{"mic", "me", 0, 1, "first"}, {"mic", "me", 1, 2, "boom"}, {"mic", "me", 2, 3, "third"}};
  auto failed = insert_segments(db(), id, segs);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().outer(), "boom refused");
  // "boom" was refused and "third" never tried.
  EXPECT_EQ(raw.rows("SELECT text FROM transcripts"), std::vector<std::string>{"first"});
  EXPECT_EQ(fts_check(), "");

  // clear_analysis stops at the commitments statement: the index rows and transcripts are gone,
  // everything after it stays.
  store_results(id, "kept");
  raw.exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON commitments BEGIN SELECT RAISE(ABORT, 'keep them'); END");
  auto cleared = clear_analysis(db(), id);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().outer(), "keep them");
  // Transcripts are down to 0, while the four other tables and the analysis error are as stored.
  EXPECT_EQ(counts(id), "01111|earlier failure");
  EXPECT_EQ(fts_check(), "");
  EXPECT_TRUE(match("kept").empty());

  // A failing index insert leaves its transcripts row without an index row.
  raw.exec("DROP TRIGGER refuse_delete");
  // Empties the tables again, so the last check sees just what the next insert leaves.
  ASSERT_OK(clear_analysis(db(), id));
  raw.exec("DROP TABLE transcripts_fts");
  auto no_index = insert_segments(db(), id, segs);
  ASSERT_FALSE(no_index);
  // The index insert of "first" fails before "boom" is reached, so the error names the missing
  // table and not the trigger that is still in place.
  EXPECT_EQ(no_index.error().outer(), "no such table: transcripts_fts");
  EXPECT_EQ(raw.rows("SELECT text FROM transcripts"), std::vector<std::string>{"first"});
}

}  // namespace
