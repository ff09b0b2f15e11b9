#include "brindle/storage/recordings.hpp"

#include <gtest/gtest.h>

#include "brindle_test/temp_dir.hpp"

namespace {

using namespace brindle::storage;

TEST(Recordings, NewRowReadsBackWithDefaults) {
  brindle_test::TempDir dir;
  auto storage = Storage::open(dir / "brindle.db");
  ASSERT_TRUE(storage) << storage.error().format_chain();
  NewRecording row{"2024-01-01T00:00:00Z", std::nullopt, "Call", "cloud", "/a_mic.ogg", "/a_sys.ogg", "none", true};
  auto id = create_recording(**storage, row);
  ASSERT_TRUE(id) << id.error().format_chain();
  auto rec = get_recording(**storage, *id);
  ASSERT_TRUE(rec && *rec);
  EXPECT_EQ((*rec)->status, RecordingStatus::Recording);
  EXPECT_EQ((*rec)->uuid.size(), 36u);
  EXPECT_TRUE((*rec)->is_lesson);
}

}  // namespace
