/*
 * Shows a recording's file, or its folder when the file cannot be looked at. Each command comes in
 * two forms, one that creates the desktop revealer and one that is given a revealer. Both commands
 * read the row, choose a path and leave the choice between file and folder to reveal_target.
 */
#include "brindle/app/reveal.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <optional>
#include <string>

#include "brindle/app/path_text.hpp"
#include "brindle/storage/recordings.hpp"

namespace brindle::app {

namespace {

bool metadata_readable(const std::string& path) {
  struct stat meta {};
  return !path.empty() && ::stat(path.c_str(), &meta) == 0;
}

// Step 3 and 4 of both reveals: the file itself while it can be looked at, else its folder.
Status reveal_target(const std::string& target, FileRevealer& revealer, const char* no_parent_text) {
  BRINDLE_TRYV(refuse_nul_bytes(target));
  if (metadata_readable(target)) return revealer.show_file(target);
  const std::filesystem::path parent = std::filesystem::path(target).parent_path();
  // A bare name such as "a.ogg" has no parent, so there is no folder to open.
  if (parent.empty()) return fail(no_parent_text);
  return revealer.open_folder(parent);
}

Result<storage::Recording> read_row(AppState& state, std::int64_t id) {
  std::optional<storage::Recording> row = BRINDLE_TRY(storage::get_recording(*state.storage, id));
  if (!row) return fail(fmt::format("запись {} не найдена", id));
  return std::move(*row);
}

}  // namespace

Status reveal_recording_file(AppState& state, std::int64_t id) {
  auto revealer = desktop_revealer();
  return reveal_recording_file(state, id, *revealer);
}

Status reveal_recording_file(AppState& state, std::int64_t id, FileRevealer& revealer) {
  storage::Recording row = BRINDLE_TRY(read_row(state, id));
  // A deliverable that is recorded but gone from disk is passed over in favour of the microphone
  // file.
  const bool deliverable = row.deliverable_path && metadata_readable(*row.deliverable_path);
  return reveal_target(deliverable ? *row.deliverable_path : row.mic_path, revealer, "некорректный путь записи");
}

Status reveal_deliverable_file(AppState& state, std::int64_t id) {
  auto revealer = desktop_revealer();
  return reveal_deliverable_file(state, id, *revealer);
}

Status reveal_deliverable_file(AppState& state, std::int64_t id, FileRevealer& revealer) {
  storage::Recording row = BRINDLE_TRY(read_row(state, id));
  // There is no fallback to the microphone file here. A stored path whose file is gone still leads
  // to its folder.
  if (!row.deliverable_path) return fail(fmt::format("для записи {} ещё нет готового файла", id));
  return reveal_target(*row.deliverable_path, revealer, "некорректный путь deliverable");
}

}  // namespace brindle::app
