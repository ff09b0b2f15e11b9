/*
 * Lists the monitors and windows that can be captured and resolves a source id to its kind and
 * handle. An id is the handle in hexadecimal. Resolving first looks the id up in the list and only
 * then parses it, so a well-formed id of a window that has gone or was filtered out gives "not
 * found", not "bad id".
 */
#include "brindle/video/sources.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace brindle::video {

std::string_view capture_source_kind_text(CaptureSourceKind kind) {
  switch (kind) {
    case CaptureSourceKind::Screen:
      return "screen";
    case CaptureSourceKind::Window:
      return "window";
    case CaptureSourceKind::None:
      break;
  }
  return "none";
}

std::string source_id_text(std::int64_t handle) {
  return fmt::format("0x{:x}", static_cast<std::uint64_t>(handle));
}

// Reads hexadecimal with or without "0x", even repeated. A sign comes after the prefix: "0x-1f" is
// -31, while "-0x1f" fails at the x. Nothing left after prefix and sign is a failure too.
std::optional<std::int64_t> parse_source_handle(std::string_view id) {
  while (id.starts_with("0x")) id.remove_prefix(2);
  bool negative = false;
  if (!id.empty() && (id.front() == '+' || id.front() == '-')) {
    negative = id.front() == '-';
    id.remove_prefix(1);
  }
  if (id.empty()) return std::nullopt;
  // Accumulated as a magnitude so that the most negative value still parses.
  const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  std::uint64_t value = 0;
  for (char ch : id) {
    int digit;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    else return std::nullopt;
    // Tests for overflow before it can happen: for 0x8000000000000000 the last digit finds value
    // 0x800000000000000 above limit / 16 and is refused.
    if (value > (limit - digit) / 16) return std::nullopt;
    value = value * 16 + digit;
  }
  // 2^63 has no positive int64_t, so it cannot be cast and negated like the rest.
  if (negative) return value == (std::uint64_t(1) << 63) ? INT64_MIN : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

Error bad_source_id_error(std::string_view id) { return Error(fmt::format("bad capture source id: {}", id)); }
Error source_not_found_error(std::string_view id) { return Error(fmt::format("capture source not found: {}", id)); }

std::vector<CaptureSource> build_source_list(SourcePlatform& platform) {
  std::vector<CaptureSource> list;
  for (const MonitorDesc& m : platform.monitors()) {
    if (!m.info_ok) continue;
    // Widened to 64 bits so that the subtraction cannot overflow. A reversed rectangle gives 0,
    // and such a monitor stays listed, whereas a window without area is skipped.
    auto w = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t(m.right) - m.left, 0));
    auto h = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t(m.bottom) - m.top, 0));
    // Numbers follow the monitors already listed, so a skipped one leaves no gap: if the second of
    // three fails, the others are 1 and 2.
    std::size_t n = 1 + std::count_if(list.begin(), list.end(),
                                      [](const CaptureSource& s) { return s.kind == CaptureSourceKind::Screen; });
    list.push_back({source_id_text(m.handle), CaptureSourceKind::Screen, fmt::format("Экран {} ({}x{})", n, w, h), w, h});
  }
  for (const WindowDesc& win : platform.windows()) {
    if (!win.visible) continue;
    if (!win.title || win.title->empty()) continue;
    if (win.tool_window || win.cloaked || win.own_process || !win.rect_ok) continue;
    std::int64_t w = std::int64_t(win.right) - win.left;
    std::int64_t h = std::int64_t(win.bottom) - win.top;
    if (w <= 0 || h <= 0) continue;
    list.push_back({source_id_text(win.handle), CaptureSourceKind::Window, *win.title, static_cast<std::uint32_t>(w),
                    static_cast<std::uint32_t>(h)});
  }
  return list;
}

std::vector<CaptureSource> list_sources() {
  auto platform = x11_source_platform();
  // Without a platform the list is empty, so resolve_source by id then reports "not found".
  if (!platform) return {};
  return build_source_list(*platform);
}

Result<ResolvedSource> resolve_source_in(const std::vector<CaptureSource>& list, std::string_view id) {
  // Compares text, not numbers: "0x1F" does not match a listed "0x1f".
  auto it = std::find_if(list.begin(), list.end(), [&](const CaptureSource& s) { return s.id == id; });
  if (it == list.end()) return fail(source_not_found_error(id));
  auto handle = parse_source_handle(id);
  if (!handle) return fail(bad_source_id_error(id));
  return ResolvedSource{it->kind, *handle};
}

Result<ResolvedSource> resolve_source(SourcePlatform& platform, std::string_view id) {
  // Builds the list anew on each call, so the answer reflects the windows open now.
  return resolve_source_in(build_source_list(platform), id);
}

Result<ResolvedSource> resolve_source(std::string_view id) { return resolve_source_in(list_sources(), id); }

}  // namespace brindle::video
