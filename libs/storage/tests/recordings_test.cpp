/*
 * Tests the recordings part of the store: creating rows, updating single columns, listing,
 * matching media paths, status words, badly typed values and scene marks. Each test gets a fresh
 * store from the fixture and calls the store's functions on it. A raw second connection then
 * checks what reached the file, or plants values that the tests need there first. Ids and row
 * counts are therefore predictable within a test, and nothing carries over between tests.
 */
#include "brindle/storage/recordings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "brindle/encoding.hpp"
#include "brindle/storage/scene_marks.hpp"
#include "db_helpers.hpp"

namespace {

using namespace brindle::storage;
using storage_test::RawDb;
using Recordings = storage_test::StoreFixture;

TEST_F(Recordings, NewRowsReadBackWithDefaults) {
  NewRecording row{"2024-01-01T00:00:00Z", std::nullopt, "Планёрка", "cloud", "/a_mic.ogg", "/a_sys.ogg", "screen", true};
  auto first = create_recording(db(), row);
  auto second = create_recording(db(), row);
  ASSERT_OK(first);
  ASSERT_OK(second);
  // Both rows come from the same input, so nothing but the id and the uuid sets them apart, and a
  // later row gets the higher id.
  EXPECT_GT(*second, *first);

  auto rec = get_recording(db(), *first);
  ASSERT_OK(rec);
  ASSERT_TRUE(*rec);
  // The uuid is random, so the expected record borrows it from the row read back; its form and its
  // difference from the second row's are checked separately below.
  Recording want{*first, (*rec)->uuid, "2024-01-01T00:00:00Z", std::nullopt, RecordingStatus::Recording,
                 std::nullopt, "Планёрка", "cloud", "/a_mic.ogg", "/a_sys.ogg", std::nullopt, "screen",
                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true};
  EXPECT_EQ(**rec, want);
  EXPECT_TRUE(brindle::is_uuid_v4((*rec)->uuid));
  EXPECT_NE((*get_recording(db(), *second))->uuid, (*rec)->uuid);
  // Asked with raw SQL, since the expected record above has no value for this column.
  EXPECT_EQ(RawDb(path).one("SELECT tg_delivered FROM recordings WHERE id = " + std::to_string(*first)), "0");
}

// Each update against a fresh row, and the columns it leaves behind.
TEST_F(Recordings, UpdatesWriteTheirColumnsOnly) {
  // `want` is the whole row after the update, not just the changed part, so a stray write shows up
  // too. "finalize" turns recording|100|old into finalized|4200|old: the earlier error text stays.
  // "video cleared" empties both the path and the video error, while "clear video" empties the
  // path and leaves verr in place.
  struct Case {
    const char* name;
    std::function<brindle::Status(Storage&, std::int64_t)> op;
    const char* want;
  };
  // status|duration_ms|error|capture_kind|video_path|video_error|deliverable_path|first_pts|tg|analysis_error
  const Case cases[] = {
      {"finalize", [](Storage& s, std::int64_t id) { return finalize_recording(s, id, 4200); },
       "finalized|4200|old|none|/v|verr|/d|NULL|0|aerr"},
      {"error", [](Storage& s, std::int64_t id) { return set_recording_error(s, id, "track failed"); },
       "error|100|track failed|none|/v|verr|/d|NULL|0|aerr"},
      {"status", [](Storage& s, std::int64_t id) { return set_status(s, id, RecordingStatus::Transcribing); },
       "transcribing|100|old|none|/v|verr|/d|NULL|0|aerr"},
      {"capture kind", [](Storage& s, std::int64_t id) { return set_capture_kind(s, id, "window"); },
       "recording|100|old|window|/v|verr|/d|NULL|0|aerr"},
      {"video both", [](Storage& s, std::int64_t id) { return set_video(s, id, "/v2", "source_closed"); },
       "recording|100|old|none|/v2|source_closed|/d|NULL|0|aerr"},
      {"video cleared", [](Storage& s, std::int64_t id) { return set_video(s, id, std::nullopt, std::nullopt); },
       "recording|100|old|none|NULL|NULL|/d|NULL|0|aerr"},
      {"first pts", [](Storage& s, std::int64_t id) { return set_video_first_pts_ms(s, id, 37); },
       "recording|100|old|none|/v|verr|/d|37|0|aerr"},
      {"deliverable", [](Storage& s, std::int64_t id) { return set_deliverable_path(s, id, "/d2"); },
       "recording|100|old|none|/v|verr|/d2|NULL|0|aerr"},
      {"clear video", [](Storage& s, std::int64_t id) { return clear_video_path(s, id); },
       "recording|100|old|none|NULL|verr|/d|NULL|0|aerr"},
      {"clear deliverable", [](Storage& s, std::int64_t id) { return clear_deliverable_path(s, id); },
       "recording|100|old|none|/v|verr|NULL|NULL|0|aerr"},
      {"tg delivered", [](Storage& s, std::int64_t id) { return set_tg_delivered(s, id, true); },
       "recording|100|old|none|/v|verr|/d|NULL|1|aerr"},
  };
  RawDb raw(path);
  for (const Case& c : cases) {
    std::int64_t id = add_recording(c.name);
    std::string where = " WHERE id = " + std::to_string(id);
    // Fills columns that start out empty, since an update that wrongly cleared one of them could
    // not be noticed otherwise. The remaining columns keep their starting values: status
    // recording, capture kind none, first pts NULL and tg 0.
    raw.exec("UPDATE recordings SET duration_ms = 100, error = 'old', video_path = '/v', video_error = 'verr', "
             "deliverable_path = '/d', analysis_error = 'aerr'" + where);
    ASSERT_OK(c.op(db(), id));
    EXPECT_EQ(raw.one("SELECT status, duration_ms, error, capture_kind, video_path, video_error, deliverable_path, "
                      "video_first_pts_ms, tg_delivered, analysis_error FROM recordings" + where),
              c.want)
        << c.name;
    // The same update of an id without a row succeeds and changes nothing.
    EXPECT_TRUE(c.op(db(), 9999)) << c.name;
  }
  // One row for each case shows that the updates of id 9999 did not insert anything.
  EXPECT_EQ(raw.one("SELECT count(*) FROM recordings"), std::to_string(std::size(cases)));
  ASSERT_OK(set_tg_delivered(db(), 1, false));
  EXPECT_EQ(raw.one("SELECT tg_delivered FROM recordings WHERE id = 1"), "0");
}

TEST_F(Recordings, MissingRowsAndListOrder) {
  auto none = get_recording(db(), 42);
  // Two layers: the query itself succeeds, and the optional inside it is empty. A missing row is
  // not an error.
  ASSERT_OK(none);
  EXPECT_FALSE(*none);
  auto empty = list_recording_rows(db());
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());

  // The fixture gives all three the same start time, so the expected order c, b, a cannot come
  // from the dates; the row created last is listed first.
  std::int64_t a = add_recording("a"), b = add_recording("b"), c = add_recording("c");
  auto rows = list_recording_rows(db());
  ASSERT_OK(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, c);
  EXPECT_EQ((*rows)[1].id, b);
  EXPECT_EQ((*rows)[2].id, a);
  EXPECT_EQ((*rows)[0].mic_path, "/r/c_mic.ogg");
}

// Each media column admits its path exactly; near spellings and other columns do not.
TEST_F(Recordings, MediaPathsMatchByteForByte) {
  std::int64_t id = add_recording("m");  // mic /r/m_mic.ogg, sys /r/m_sys.ogg
  ASSERT_OK(set_video(db(), id, "/r/m_video.mp4", std::nullopt));
  ASSERT_OK(set_deliverable_path(db(), id, "/r/m.m4a"));
  // Puts paths into two columns that are not media columns; the cases below expect both to be
  // refused.
  RawDb(path).exec("UPDATE recordings SET error = '/r/err.ogg', window_title = '/r/title.ogg'");
  // The refused spellings differ by letter case, a trailing slash or space, a doubled slash, a
  // "/./" step or a missing extension. "%" would match everything if the lookup used LIKE.
  const std::pair<const char*, bool> cases[] = {
      {"/r/m_mic.ogg", true},  {"/r/m_sys.ogg", true},    {"/r/m_video.mp4", true},
      {"/r/m.m4a", true},      {"/r/M_mic.ogg", false},   {"/r/m_mic.ogg/", false},
      {"//r/m_mic.ogg", false}, {"/r/./m_mic.ogg", false}, {"/r/m_mic.ogg ", false},
      {"/r/m_mic", false},     {"/r/err.ogg", false},     {"/r/title.ogg", false},
      {"", false},             {"%", false},
  };
  for (const auto& [p, want] : cases) {
    auto found = is_recording_media_path(db(), p);
    ASSERT_OK(found);
    EXPECT_EQ(*found, want) << p;
  }
  // A cleared column no longer admits its old path.
  ASSERT_OK(clear_deliverable_path(db(), id));
  // The same path was admitted in the loop above, so the lookup follows the current column value.
  EXPECT_FALSE(*is_recording_media_path(db(), "/r/m.m4a"));
}

TEST_F(Recordings, StatusWordsMatchExactly) {
  // Nine words have a status of their own. The last three, "Ready" with a capital, "foo" and the
  // empty string, are not known words and read as Error instead of failing.
  const std::pair<const char*, RecordingStatus> cases[] = {
      {"recording", RecordingStatus::Recording}, {"finalized", RecordingStatus::Finalized},
      {"transcribing", RecordingStatus::Transcribing}, {"transcribed", RecordingStatus::Transcribed},
      {"analyzing", RecordingStatus::Analyzing}, {"analyzed", RecordingStatus::Analyzed},
      {"ready", RecordingStatus::Ready}, {"rejected", RecordingStatus::Rejected},
      {"error", RecordingStatus::Error}, {"Ready", RecordingStatus::Error},
      {"foo", RecordingStatus::Error}, {"", RecordingStatus::Error},
  };
  std::int64_t id = add_recording();
  RawDb raw(path);
  for (const auto& [word, status] : cases) {
    raw.exec("UPDATE recordings SET status = '" + std::string(word) + "'");
    EXPECT_EQ((*get_recording(db(), id))->status, status) << word;
  }
  // The other direction: each status is written by the store, compared with its word in the file
  // and read back. The loop covers values 0 to 8, so a tenth status would need a higher bound.
  for (int i = 0; i < 9; ++i) {
    auto status = static_cast<RecordingStatus>(i);
    ASSERT_OK(set_status(db(), id, status));
    EXPECT_EQ(raw.one("SELECT status FROM recordings"), status_word(status));
    EXPECT_EQ((*get_recording(db(), id))->status, status);
  }
}

// A value of the wrong storage class fails the read, naming the column; one bad row fails the list.
TEST_F(Recordings, WrongColumnTypeFailsTheRead) {
  // Each pair is a SET clause and the exact message it must lead to. SQLite keeps a value that it
  // cannot convert to the column's type, so 'long' stays Text and 2.5 stays Real. The index is the
  // column's position in the query, counted from 0.
  const std::pair<const char*, const char*> cases[] = {
      {"status = X'41'", "invalid column type Blob at index 4, name: status"},
      {"duration_ms = 'long'", "invalid column type Text at index 3, name: duration_ms"},
      {"is_lesson = 'yes'", "invalid column type Text at index 17, name: is_lesson"},
      {"video_first_pts_ms = 2.5", "invalid column type Real at index 15, name: video_first_pts_ms"},
      {"window_title = X'6d'", "invalid column type Blob at index 6, name: window_title"},
  };
  std::int64_t good = add_recording("good");
  std::int64_t bad = add_recording("bad");
  RawDb raw(path);
  for (const auto& [set, want] : cases) {
    // Resets every column that the cases touch. Otherwise the blob left in status, at index 4,
    // could be reported in place of is_lesson at index 17.
    raw.exec("UPDATE recordings SET status = 'recording', duration_ms = NULL, is_lesson = 0, window_title = NULL, "
             "video_first_pts_ms = NULL");
    raw.exec(std::string("UPDATE recordings SET ") + set + " WHERE id = " + std::to_string(bad));
    auto one = get_recording(db(), bad);
    ASSERT_FALSE(one) << set;
    EXPECT_EQ(one.error().format_chain(), want);
    auto all = list_recording_rows(db());
    ASSERT_FALSE(all) << set;
    EXPECT_EQ(all.error().format_chain(), want);
    // The good row is still readable by itself, so the list failed because of its neighbour.
    EXPECT_TRUE(get_recording(db(), good));
  }
}

TEST_F(Recordings, SceneMarksNeedTheirRecording) {
  std::int64_t id = add_recording();
  ASSERT_OK(add_scene_mark(db(), id, 1500));
  ASSERT_OK(add_scene_mark(db(), id, 4000));
  EXPECT_EQ(RawDb(path).rows("SELECT recording_id, t_ms FROM scene_marks ORDER BY id"),
            (std::vector<std::string>{std::to_string(id) + "|1500", std::to_string(id) + "|4000"}));
  // No recording has the next id. The insert is refused because Storage::open turns foreign keys
  // on for its connection.
  EXPECT_EQ(add_scene_mark(db(), id + 1, 1).error().outer(), "FOREIGN KEY constraint failed");
}

}  // namespace
