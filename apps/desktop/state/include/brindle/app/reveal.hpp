#pragma once
// Showing a recording's file in the desktop's file manager.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "brindle/app/app_state.hpp"
#include "brindle/error.hpp"

namespace brindle::app {

// How a file is shown: selected in the file manager, or its folder opened. Failures carry
// "не удалось открыть файловый менеджер: {}".
class FileRevealer {
 public:
  virtual ~FileRevealer() = default;
  virtual Status show_file(const std::filesystem::path& file) = 0;
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
};

// The desktop's: org.freedesktop.FileManager1 on the session bus selects the file when the bus
// has it; otherwise the file's folder goes to the default handler of folders. Nothing goes
// through a shell.
std::shared_ptr<FileRevealer> desktop_revealer();

// Selects the recording's deliverable when it exists, else its microphone track; with the file
// gone, opens the folder that held it.
Status reveal_recording_file(AppState& state, std::int64_t id);
Status reveal_recording_file(AppState& state, std::int64_t id, FileRevealer& revealer);

// As above for the deliverable alone.
Status reveal_deliverable_file(AppState& state, std::int64_t id);
Status reveal_deliverable_file(AppState& state, std::int64_t id, FileRevealer& revealer);

}  // namespace brindle::app
