/*
 * Picks a recording's media file and uploads it to the account server's relay, which passes it to
 * Telegram. share_recording_file checks the session and the file's size, reads the file into
 * memory and posts it as a multipart form. auto_send_to_self wraps that for a recording that has
 * just stopped: it gathers the settings, file and caption, and turns failures into log lines or
 * silence. Both calls block until the upload ends.
 */
#include "brindle/app/file_relay.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "brindle/app/account.hpp"
#include "brindle/app/ai_settings.hpp"
#include "brindle/app/records_read.hpp"
#include "brindle/app/tg_notify_settings.hpp"
#include "brindle/encoding.hpp"
#include "brindle/log.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle/text.hpp"
#include "brindle/unique_fd.hpp"
#include "relay_reply.hpp"

namespace brindle::app {
namespace {

// Only existence and kind are tested, so an empty file passes here and is refused later by
// check_size.
bool names_usable_file(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The size in the message is in whole MiB, rounded down: 60,000,000 bytes divided by 1,048,576 is
// shown as 57.
Status check_size(std::uint64_t size) {
  if (size == 0) return fail(std::string(kFileEmpty));
  if (size > kTelegramFileLimit) {
    return fail(fmt::format("файл слишком большой для Telegram ({} МБ, лимит 50 МБ)", size / 1'048'576));
  }
  return {};
}

// The whole file as it is opened, at most its size at that moment: what is sent is one snapshot,
// also of a video still growing or of a deliverable renamed into place meanwhile (the earlier
// file, whole). Open and read failures are "multipart file: {why}"; the size is checked again.
Result<std::string> read_whole_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return fail(fmt::format("multipart file: {}", os_error(errno).format_chain()));
  struct stat st{};
  // Asks the open descriptor and not the path, so the size belongs to the very file being read
  // even if another has since taken its name.
  if (::fstat(fd.fd, &st) != 0) return fail(fmt::format("multipart file: {}", os_error(errno).format_chain()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  BRINDLE_TRYV(check_size(size));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t have = 0;
  // One read may return less than was asked for, so reading goes on from `have`; a read
  // interrupted by a signal is simply repeated.
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("multipart file: {}", os_error(errno).format_chain()));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // Drops the unfilled zero bytes when the file became shorter after it was measured: with 1,000
  // bytes expected and 900 read, the last 100 are cut off.
  bytes.resize(have);
  return bytes;
}

// The name is sent as text, so one that is not valid UTF-8 is replaced by the fallback, as is the
// empty name of a path ending in a slash.
std::string upload_file_name(const std::filesystem::path& file) {
  const std::string name = file.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return std::string(kFallbackFileName);
  return name;
}

http::MultipartPart form_part(std::string name, std::string data) {
  http::MultipartPart part;
  part.name = std::move(name);
  part.data = std::move(data);
  return part;
}

// The ids 12 and -5 become "12,-5", with no blanks.
std::string join_chat_ids(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out;
}

// An absent key and a failed read alike give the empty text.
template <class Read>
std::string stored_or_empty(Read&& read) {
  // Two layers are unwrapped: the result of the read, then the optional value inside it.
  auto value = read();
  return value && *value ? **value : std::string();
}

}  // namespace

std::optional<std::filesystem::path> pick_recording_file(const storage::Recording& recording) {
  for (const auto* candidate : {&recording.deliverable_path, &recording.video_path}) {
    if (*candidate && names_usable_file(**candidate)) return std::filesystem::path(**candidate);
  }
  // The microphone path is a plain string and not an optional, so it is tested outside the loop,
  // and last.
  if (names_usable_file(recording.mic_path)) return std::filesystem::path(recording.mic_path);
  return std::nullopt;
}

Result<Resp> share_recording_file(const AiSettings& account, const std::filesystem::path& file,
                                  std::string_view caption, bool to_self,
                                  const std::vector<std::int64_t>& chat_ids,
                                  std::chrono::milliseconds timeout) {
  // The address and token are checked before the disk is touched, so a signed-out user hears about
  // the session and not about the file.
  const std::string base = BRINDLE_TRY(normalize_server_url(account.server_url));
  const std::string_view token = trim(account.server_token);
  if (token.empty()) return fail(std::string(kNotSignedIn));

  struct stat st{};
  // An early look by path: a missing, empty or oversized file is refused before it is opened or
  // any memory is set aside. read_whole_file measures again, because the file can change in
  // between.
  if (::stat(file.c_str(), &st) != 0) return fail(fmt::format("файл: {}", os_error(errno).format_chain()));
  BRINDLE_TRYV(check_size(static_cast<std::uint64_t>(st.st_size)));

  std::vector<http::MultipartPart> parts;
  parts.reserve(4);
  parts.push_back(form_part("to_self", to_self ? "true" : "false"));
  parts.push_back(form_part("caption", utf8_prefix(caption, kCaptionMaxChars)));
  parts.push_back(form_part("file", BRINDLE_TRY(read_whole_file(file))));
  // back() must still be the file part here, so nothing may be added between its push and these
  // two lines.
  parts.back().filename = upload_file_name(file);
  parts.back().content_type = "application/octet-stream";
  if (!chat_ids.empty()) parts.push_back(form_part("to_chat_ids", join_chat_ids(chat_ids)));

  http::Client client = BRINDLE_TRY(http_client_no_proxy(timeout));
  const http::Headers headers{{"Authorization", fmt::format("Bearer {}", token)}};
  // The result is handed on unchecked; read_relay_reply receives a failed request as well as a
  // reply.
  auto response = client.post_multipart(base + "/v1/me/call-share-file", headers, parts);
  return read_relay_reply("call-share-file", response, parse_share_file_resp);
}

void auto_send_to_self(std::shared_ptr<storage::Storage> storage, std::int64_t id) {
  storage::Storage& db = *storage;
  // Only a stored value that reads as "off" stops the send, and silently. An absent key or a
  // failed read lets it go on.
  if (auto stored = storage::get_setting(db, "tg_auto_send_self"); stored && *stored) {
    if (!auto_send_self_enabled(**stored)) return;
  }

  AiSettings account;
  account.mode = std::string(kAccountMode);
  account.server_url = stored_or_empty([&] { return storage::get_setting(db, "server_url"); });
  account.server_token = stored_or_empty([&] { return get_secret_setting(db, "server_token"); });
  // Tested here so that a user without an account gets a plain "skip" line and the recording is
  // not even looked up.
  if (trim(account.server_url).empty() || trim(account.server_token).empty()) {
    log_brindle(fmt::format("auto-tg #{}: skip — нет входа в аккаунт", id));
    return;
  }

  auto row = storage::get_recording(db, id);
  // A failed lookup and a recording that no longer exists both end without a log line.
  if (!row || !*row) return;
  const storage::Recording& recording = **row;
  const auto file = pick_recording_file(recording);
  if (!file) {
    log_brindle(fmt::format("auto-tg #{}: нет файла записи", id));
    return;
  }

  // Unlike the report's title, a blank source application is kept here.
  std::string title;
  if (recording.window_title && !trim(*recording.window_title).empty()) {
    title = *recording.window_title;
  } else if (recording.source_app) {
    title = *recording.source_app;
  } else {
    title = fmt::format("Созвон #{}", id);
  }
  // No length check is needed here, since share_recording_file cuts the caption to its limit.
  const std::string caption = fmt::format("📞 {}\n— Parlevo", title);

  // Goes to one's own chat alone: with no chat ids the "to_chat_ids" field is left out of the
  // form.
  auto sent = share_recording_file(account, *file, caption, true, {});
  // A failed upload returns before the delivered mark is set, so the recording is not shown as
  // sent.
  if (!sent) {
    log_brindle(fmt::format("auto-tg #{}: {}", id, sent.error().format_chain()));
    return;
  }
  log_brindle(fmt::format("auto-tg #{}: sent={} failed={}", id, sent->sent, sent->failed.size()));
  (void)storage::set_tg_delivered(db, id, true);
}

}  // namespace brindle::app
