#pragma once
// The application's compiled-in configuration, built once at start-up on a thread of its own and
// read-only afterwards.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/shell/embedded_files.hpp"

namespace brindle::app {

inline constexpr std::string_view kProductName = "Parlevo";
inline constexpr std::string_view kAppVersion = "0.1.13";
inline constexpr std::string_view kPackageName = "brindle-desktop";
inline constexpr std::string_view kScheme = "brindle";
inline constexpr std::string_view kPageUrl = "brindle://app/index.html";
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";
inline constexpr int kIconSize = 16;

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = std::string(kProductName);
  int width = 1280;
  int height = 800;
  bool resizable = true;
  bool decorations = true;
  bool skip_taskbar = false;
  bool center = false;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;          // "Parlevo"
  SemVer version;            // 0.1.13
  std::string authors;       // empty
  std::string description;   // empty
  std::string crate_name;    // "brindle-desktop"
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string dev_url;
  UpdaterConfig updater;
  EmbeddedFiles files;
  std::array<std::uint8_t, kIconSize * kIconSize * 4> icon_rgba;  // rows top to bottom
  PackageInfo package;
  // Run in every page before its own scripts, in this order: the global object, the updater's member.
  std::vector<std::string> global_scripts;
};

AppContext generate_context(EmbeddedFiles files);

// The global object's script; `media_base` is the media server's base address ("" while none runs).
std::string global_object_script(std::string_view media_base);
std::string updater_script();

}  // namespace brindle::app
