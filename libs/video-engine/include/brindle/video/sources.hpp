#pragma once
// What can be recorded or previewed: every monitor and every ordinary top-level window of other
// programs, each with an id the interface keeps and hands back later.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/error.hpp"

namespace brindle::video {

enum class CaptureSourceKind { Screen, Window, None };

// "screen", "window", "none".
std::string_view capture_source_kind_text(CaptureSourceKind kind);

struct CaptureSource {
  std::string id;  // the handle as "0x" and lower-case hexadecimal, no padding
  CaptureSourceKind kind = CaptureSourceKind::None;
  std::string label;  // monitor: "Экран N (WxH)"; window: its title
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CaptureSource&) const = default;
};

// A resolved id: the kind and the numeric handle (RandR monitor name atom or X window id).
struct ResolvedSource {
  CaptureSourceKind kind = CaptureSourceKind::None;
  std::int64_t handle = 0;
  bool operator==(const ResolvedSource&) const = default;
};

// "0x" + lower-case hexadecimal of the handle (65552 gives "0x10010").
std::string source_id_text(std::int64_t handle);

// Every leading "0x" removed, the rest read as a signed 64-bit hexadecimal number with an
// optional sign; empty when it does not parse.
std::optional<std::int64_t> parse_source_handle(std::string_view id);

Error bad_source_id_error(std::string_view id);      // "bad capture source id: {}"
Error source_not_found_error(std::string_view id);   // "capture source not found: {}"

// One monitor as the display system reports it.
struct MonitorDesc {
  std::int64_t handle = 0;
  bool info_ok = true;  // false: its query failed; it is left out and takes no number
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// One top-level window with the answers to the list's tests.
struct WindowDesc {
  std::int64_t handle = 0;
  bool visible = false;               // mapped, or minimised (iconic)
  std::optional<std::string> title;   // UTF-8, not trimmed; empty: no title
  bool tool_window = false;           // skip-taskbar or a window type other than normal/dialog
  bool cloaked = false;               // on another virtual desktop
  bool own_process = false;           // belongs to this process
  bool rect_ok = false;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The display system's view the list is built from; the X11 one and a simulated one for tests.
class SourcePlatform {
 public:
  virtual ~SourcePlatform() = default;
  // Monitors in the system's order.
  virtual std::vector<MonitorDesc> monitors() = 0;
  // Top-level windows front to back; a failing enumeration returns what it had.
  virtual std::vector<WindowDesc> windows() = 0;
};

// The X11 display of $DISPLAY (a fresh connection per call). Null when no display can be opened.
std::unique_ptr<SourcePlatform> x11_source_platform();

// Monitors first, then the windows that pass every test. Never fails.
std::vector<CaptureSource> build_source_list(SourcePlatform& platform);
std::vector<CaptureSource> list_sources();

// Finds the id in a freshly built list (exact byte comparison), then parses its handle.
Result<ResolvedSource> resolve_source_in(const std::vector<CaptureSource>& list, std::string_view id);
Result<ResolvedSource> resolve_source(SourcePlatform& platform, std::string_view id);
Result<ResolvedSource> resolve_source(std::string_view id);

}  // namespace brindle::video
