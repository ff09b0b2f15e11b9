#pragma once
// One still picture of a monitor or window, the cursor drawn in, as a JPEG (quality 60) for the
// thumbnails of the source list.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "brindle/error.hpp"
#include "brindle/video/jpeg.hpp"
#include "brindle/video/picture.hpp"
#include "brindle/video/sources.hpp"

namespace brindle::video {

inline constexpr std::uint8_t kSnapshotJpegQuality = 60;

// A grabbed picture and its top-left corner on the screen.
struct ScreenGrab {
  BgraFrame picture;
  std::int32_t left = 0;
  std::int32_t top = 0;
};

class SnapshotPlatform {
 public:
  virtual ~SnapshotPlatform() = default;
  virtual bool is_live_monitor(std::int64_t handle) = 0;
  virtual bool is_live_window(std::int64_t handle) = 0;
  virtual Result<ResolvedSource> resolve(std::string_view id) = 0;
  virtual Result<ScreenGrab> grab_monitor(std::int64_t handle) = 0;
  // Empty when the window cannot be photographed (no size, not drawable).
  virtual Result<std::optional<ScreenGrab>> grab_window(std::int64_t handle) = 0;
  // The current cursor; empty when hidden or unknown.
  virtual std::optional<CursorImage> cursor() = 0;
};

std::unique_ptr<SnapshotPlatform> x11_snapshot_platform();

Result<JpegFrame> capture_snapshot(SnapshotPlatform& platform, std::string_view id, std::uint32_t max_width);
Result<JpegFrame> capture_snapshot(std::string_view id, std::uint32_t max_width);

}  // namespace brindle::video
