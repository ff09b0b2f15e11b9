#pragma once
// Replaces the program's file with verified bytes: a unique temporary file in the program's
// folder, flushed, given the old file's mode, renamed over it, the folder flushed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "brindle/error.hpp"

namespace brindle::update {

// Reads "/proc/self/exe" and keeps it for the install; called first thing at start-up, because
// once the file is renamed over the link reads "... (deleted)".
Result<std::filesystem::path> remember_program_path();
// The path remember_program_path read; none before it ran.
std::optional<std::filesystem::path> remembered_program_path();

// Writes `bytes` over `program` atomically. Leftover temporary files of earlier installs by
// other processes are removed first. On failure `program` is untouched and no temporary file of
// this install remains. Errors read "update install: {path}: {os error}".
Status install_program(const std::filesystem::path& program, std::span<const std::uint8_t> bytes);

}  // namespace brindle::update
