#include "brindle/video/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace brindle::video {

namespace {
constexpr const char* kNoPreview = "превью недоступно";

Result<JpegFrame> encode_grab(SnapshotPlatform& platform, ScreenGrab& grab, std::uint32_t max_width) {
  // A cursor that cannot be drawn never fails the snapshot.
  if (auto cursor = platform.cursor())
    draw_cursor_bgra(grab.picture.bgra, grab.picture.width, grab.picture.height, grab.left, grab.top, *cursor);
  return encode_jpeg(grab.picture.bgra, grab.picture.width, grab.picture.height, std::max<std::uint32_t>(max_width, 1),
                     kSnapshotJpegQuality);
}
}  // namespace

Result<JpegFrame> capture_snapshot(SnapshotPlatform& platform, std::string_view id, std::uint32_t max_width) {
  // A live monitor or window is taken by its handle, so windows the list leaves out (tool
  // windows, say) can still be photographed; anything else goes through the list.
  CaptureSourceKind kind = CaptureSourceKind::None;
  std::int64_t handle = 0;
  auto parsed = parse_source_handle(id);
  if (parsed && platform.is_live_monitor(*parsed)) {
    kind = CaptureSourceKind::Screen;
    handle = *parsed;
  } else if (parsed && platform.is_live_window(*parsed)) {
    kind = CaptureSourceKind::Window;
    handle = *parsed;
  } else {
    auto resolved = BRINDLE_TRY(platform.resolve(id));
    kind = resolved.kind;
    handle = resolved.handle;
  }
  switch (kind) {
    case CaptureSourceKind::Screen: {
      auto grab = BRINDLE_TRY(platform.grab_monitor(handle));
      return encode_grab(platform, grab, max_width);
    }
    case CaptureSourceKind::Window: {
      auto grab = BRINDLE_TRY(platform.grab_window(handle));
      if (!grab) return fail(kNoPreview);
      // Tested before the cursor is drawn: a cursor over a black window must not pass it.
      if (is_black_picture(grab->picture.bgra, grab->picture.width, grab->picture.height)) return fail(kNoPreview);
      return encode_grab(platform, *grab, max_width);
    }
    case CaptureSourceKind::None:
      break;
  }
  return fail(fmt::format("capture source has kind=None: {}", id));
}

Result<JpegFrame> capture_snapshot(std::string_view id, std::uint32_t max_width) {
  auto platform = x11_snapshot_platform();
  if (!platform) return fail("xcb_connect: cannot open the display");
  return capture_snapshot(*platform, id, max_width);
}

}  // namespace brindle::video
