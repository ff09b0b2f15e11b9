/*
 * Checks how source ids are written, parsed and looked up, and how the source list is built, using
 * monitors and windows supplied as plain vectors. build_source_list turns those vectors into
 * entries whose ids are hex handles; resolve_source compares an id with the entries as text and
 * only then parses it into a handle. The order of entries matters, because monitors are numbered
 * in the order they come and windows keep theirs.
 */
#include "brindle/video/sources.hpp"

#include <gtest/gtest.h>

namespace brindle::video {
namespace {

class FakeSources : public SourcePlatform {
 public:
  std::vector<MonitorDesc> mons;
  std::vector<WindowDesc> wins;
  std::vector<MonitorDesc> monitors() override { return mons; }
  std::vector<WindowDesc> windows() override { return wins; }
};

// A window that passes every filter, 320 x 240 in size. Tests spoil one property of a copy to see
// that filter work alone.
WindowDesc ordinary(std::int64_t handle, std::string title) {
  WindowDesc w;
  w.handle = handle;
  w.visible = true;
  w.title = std::move(title);
  w.rect_ok = true;
  w.left = 10;
  w.top = 20;
  w.right = 330;
  w.bottom = 260;
  return w;
}

TEST(SourceIds, LowerCaseHexWithPrefixAndNoPadding) {
  EXPECT_EQ(source_id_text(65552), "0x10010");
  EXPECT_EQ(source_id_text(0), "0x0");
  EXPECT_EQ(source_id_text(0xABCDEF), "0xabcdef");
}

// An optional sign and hex digits must fill all that is left after the prefixes: "0x0x10" leaves
// "10", which is 16, and "0x-10" leaves "-10", which is -16. Values outside the signed 64-bit
// range are rejected, not wrapped, so 8000000000000000 is accepted only with a minus sign.
TEST(SourceIds, ParseStripsEveryLeading0xAndReadsSignedHex) {
  struct Case {
    const char* id;
    std::optional<std::int64_t> handle;
  } cases[] = {
      {"0x10010", 65552},
      {"0x0x10", 16},
      {"10010", 65552},
      {"+ff", 255},
      {"-1", -1},
      {"0x-10", -16},
      {"0xAbC", 0xabc},
      {"0x7fffffffffffffff", INT64_MAX},
      {"-8000000000000000", INT64_MIN},
      {"0x8000000000000000", std::nullopt},
      {"0x", std::nullopt},
      {"", std::nullopt},
      {"0xg", std::nullopt},
      {"0xZZ", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"0X10", std::nullopt},
      {" 0x1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_source_handle(c.id), c.handle) << '"' << c.id << '"';
}

TEST(SourceList, MonitorsFirstNumberedInOrderThenWindowsThatPassEveryTest) {
  FakeSources p;
  p.mons = {{0x10010, true, 0, 0, 1920, 1080},
            {0x20, false, 0, 0, 10, 10},  // query failed: left out, takes no number
            {0x30, true, 1920, 0, 3200, 1024},
            {0x40, true, 5, 5, 5, 0}};  // zero size: still listed
  auto list = [&] {
    WindowDesc hidden = ordinary(0x101, "hidden");
    hidden.visible = false;
    WindowDesc untitled = ordinary(0x102, "");
    WindowDesc no_title = ordinary(0x103, "x");
    // A missing title and an empty one are separate states, and both keep a window out of the
    // list.
    no_title.title.reset();
    WindowDesc tool = ordinary(0x104, "tool");
    tool.tool_window = true;
    WindowDesc cloaked = ordinary(0x105, "cloaked");
    cloaked.cloaked = true;
    WindowDesc own = ordinary(0x106, "own");
    own.own_process = true;
    WindowDesc no_rect = ordinary(0x107, "no rect");
    no_rect.rect_ok = false;
    WindowDesc flat = ordinary(0x108, "flat");
    flat.bottom = flat.top;
    // With left at 10 this puts right at 9, a width of -1. It must be dropped before the size
    // becomes unsigned, where it would turn into a huge width.
    WindowDesc narrow = ordinary(0x109, "narrow");
    narrow.right = narrow.left - 1;
    p.wins = {ordinary(0x200, " Front  "), hidden, untitled, no_title, tool, cloaked, own, no_rect, flat, narrow,
              ordinary(0x300, "Back \xef\xbf\xbd")};
    return build_source_list(p);
  }();
  // 0x30 is number 2 although it came third, and its width is 3200 - 1920 = 1280. Window titles
  // keep their spaces and replacement characters unchanged.
  std::vector<CaptureSource> expected = {
      {"0x10010", CaptureSourceKind::Screen, "Экран 1 (1920x1080)", 1920, 1080},
      {"0x30", CaptureSourceKind::Screen, "Экран 2 (1280x1024)", 1280, 1024},
      {"0x40", CaptureSourceKind::Screen, "Экран 3 (0x0)", 0, 0},
      {"0x200", CaptureSourceKind::Window, " Front  ", 320, 240},
      {"0x300", CaptureSourceKind::Window, "Back \xef\xbf\xbd", 320, 240},
  };
  EXPECT_EQ(list, expected);
}

TEST(ResolveSource, ComparesIdsExactlyThenParses) {
  FakeSources p;
  p.mons = {{65552, true, 0, 0, 800, 600}};
  p.wins = {ordinary(0x4a0001, "editor")};
  EXPECT_EQ(*resolve_source(p, "0x10010"), (ResolvedSource{CaptureSourceKind::Screen, 65552}));
  EXPECT_EQ(*resolve_source(p, "0x4a0001"), (ResolvedSource{CaptureSourceKind::Window, 0x4a0001}));
  struct Case {
    const char* id;
    const char* error;
  } cases[] = {
      {"0X10010", "capture source not found: 0X10010"},
      {"10010", "capture source not found: 10010"},
      {"0x010010", "capture source not found: 0x010010"},
      {"", "capture source not found: "},
      {"0xZZ", "capture source not found: 0xZZ"},
      {"0x4a0002", "capture source not found: 0x4a0002"},
  };
  // "10010" and "0x010010" would both parse to the listed handle 65552, yet they are refused,
  // because an id must first equal a listed one character for character.
  for (const Case& c : cases) {
    auto r = resolve_source(p, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().format_chain(), c.error);
  }
  // A listed id that does not parse (not one this system would make) is a bad id.
  std::vector<CaptureSource> odd = {{"0xZZ", CaptureSourceKind::Window, "odd", 1, 1}};
  EXPECT_EQ(resolve_source_in(odd, "0xZZ").error().format_chain(), "bad capture source id: 0xZZ");
}

TEST(CaptureSourceKind, Texts) {
  EXPECT_EQ(capture_source_kind_text(CaptureSourceKind::Screen), "screen");
  EXPECT_EQ(capture_source_kind_text(CaptureSourceKind::Window), "window");
  EXPECT_EQ(capture_source_kind_text(CaptureSourceKind::None), "none");
}

}  // namespace
}  // namespace brindle::video
