/*
 * Assembles the application context from compile-time constants, the web files handed in and an
 * icon computed pixel by pixel. The update endpoint and key may be set by build definitions, which
 * take precedence over the defaults here.
 */
#include "brindle/shell/app_context.hpp"

#include <cmath>

namespace brindle::app {

namespace {

#ifndef BRINDLE_UPDATE_ENDPOINT
#define BRINDLE_UPDATE_ENDPOINT "https://updates.brindle.invalid/latest.json"
#endif
#ifndef BRINDLE_UPDATE_PUBKEY
#define BRINDLE_UPDATE_PUBKEY ""
#endif

// A round badge with a light centre: the program's own picture for the window and the tray.
std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  // Zeroed first, so pixels the circle test leaves out stay fully transparent.
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Distance from the pixel's middle to the point (8, 8): pixel (7, 7) has offsets of -0.5 and
      // r of about 0.71, which falls in the light centre.
      double dx = x + 0.5 - 8, dy = y + 0.5 - 8, r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &px[(y * kIconSize + x) * 4];
      if (r <= 7.5) {
        bool centre = r <= 3.0;
        p[0] = centre ? 0xff : 0xd9;
        p[1] = centre ? 0xff : 0x48;
        p[2] = centre ? 0xff : 0x2b;
        p[3] = 0xff;
      }
    }
  }
  return px;
}

}  // namespace

AppContext generate_context(EmbeddedFiles files) {
  AppContext c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kAppVersion);
  c.identifier = "ru.brindle.desktop";
  c.window = WindowConfig{};
  c.dev_url = std::string(kDevServerUrl);
  c.updater.endpoints = {BRINDLE_UPDATE_ENDPOINT};
  c.updater.pubkey = BRINDLE_UPDATE_PUBKEY;
  c.files = files;
  c.icon_rgba = make_icon();
  c.package = PackageInfo{std::string(kProductName), SemVer{0, 1, 13}, "", "", std::string(kPackageName)};
  c.global_scripts = {global_object_script(""), updater_script()};
  return c;
}

}  // namespace brindle::app
