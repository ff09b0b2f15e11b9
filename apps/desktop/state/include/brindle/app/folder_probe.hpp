#pragma once
// Proving that a recordings folder can be created and written, on a throw-away thread that is
// waited for only a fixed time: a folder on a hung volume must not hang the caller.
#include <cstdint>
#include <filesystem>

#include "brindle/channel.hpp"
#include "brindle/error.hpp"

namespace brindle::app {

inline constexpr const char* kProbeFileName = ".brindle-write-probe";

// Creates the folder with its parents, writes "brindle" into ".brindle-write-probe" there
// (created or truncated; never through a symbolic link) and removes it again. Failures:
// "не удалось создать папку: {}" and "в папку нельзя писать: {}" over the system's text.
Status write_probe(const std::filesystem::path& folder);

// The probe thread's body: the result of write_probe goes to `result`; dropped when nobody waits.
void folder_probe_thread(std::filesystem::path folder, Sender<Status> result);

// write_probe on a detached thread, waited for at most `seconds`. Nothing in time gives
// "папка не ответила за {seconds} с — том отключён или недоступен?"; the thread runs on and its
// late result is dropped. A thread that cannot start gives "failed to spawn thread: {}".
Status probe_folder_with_timeout(const std::filesystem::path& folder, std::uint64_t seconds);

}  // namespace brindle::app
