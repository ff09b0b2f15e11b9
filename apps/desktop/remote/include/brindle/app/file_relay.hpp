#pragma once
// A recording's media file sent to Telegram through the account server's relay: which file, the
// upload itself, and the automatic send to one's own chat once a recording has stopped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "brindle/app/records.hpp"
#include "brindle/app/remote_http.hpp"
#include "brindle/error.hpp"
#include "brindle/storage/recordings.hpp"

namespace brindle::app {

// Largest file the relay passes on (50 MiB); exactly this much is allowed.
inline constexpr std::uint64_t kTelegramFileLimit = 52'428'800;
inline constexpr std::size_t kCaptionMaxChars = 1024;
inline constexpr std::string_view kFileEmpty = "файл записи пустой";
inline constexpr std::string_view kFallbackFileName = "recording.bin";

// The deliverable, else the video, else the microphone track: the first that names an existing
// file (links followed) that is not a directory.
std::optional<std::filesystem::path> pick_recording_file(const storage::Recording& recording);

// Uploads the whole file, read into memory at once, as the form "to_self", "caption" (its first
// 1,024 characters), "file" and "to_chat_ids" (left out when empty) to "{server_url}/v1/me/call-share-file".
// Only server_url and server_token of `account` are read. `timeout` covers the whole request.
Result<Resp> share_recording_file(const AiSettings& account, const std::filesystem::path& file,
                                  std::string_view caption, bool to_self,
                                  const std::vector<std::int64_t>& chat_ids,
                                  std::chrono::milliseconds timeout = kRemoteTimeout);

// Sends a just-stopped recording to one's own chat when "tg_auto_send_self" allows it and a
// session is stored. Never fails: each outcome is silent or one "brindle: auto-tg #{id}: …" line.
void auto_send_to_self(std::shared_ptr<storage::Storage> storage, std::int64_t id);

}  // namespace brindle::app
