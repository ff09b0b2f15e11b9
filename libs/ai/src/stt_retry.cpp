/*
 * Gives a speech-to-text call a second chance when its error looks transient, and turns an error
 * into a message for the user. Both decisions are substring searches over the lower-cased text of
 * the whole error chain, so entries in the word tables must be lower case. In the humanizing step
 * the order of the checks decides which message wins when a text matches several tables. The pause
 * between attempts comes in as a callable, which lets a caller swap the real sleep for another.
 */
#include <array>
#include <string>
#include <thread>

#include "brindle/ai/pipeline.hpp"
#include "brindle/text.hpp"

namespace brindle::ai {
namespace {

char32_t lower_code_point(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  // In these ranges the small letter sits 0x20 above its capital. The gaps matter: 0xD7 is the
  // multiplication sign and 0x3A2 is unassigned.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)          // Latin-1 capitals
      || (c >= 0x391 && c <= 0x3AB && c != 0x3A2)    // Greek capitals
      || (c >= 0x410 && c <= 0x42F))                 // Cyrillic А..Я
    return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;     // Cyrillic Ѐ..Џ
  // Capitals and small letters alternate here with the capital on the even code point, so 0x490
  // becomes 0x491 and 0x491 stays.
  if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) && c % 2 == 0) return c + 1;
  return c;
}

// Lower-cases the letters of the scripts error texts are written in (Latin, Greek, Cyrillic);
// bytes that are not valid UTF-8 pass through unchanged.
std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The leading bits give the sequence length: 0xD0 >> 5 is 6, hence two bytes. A stray
    // continuation byte matches no pattern and gets 0.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    bool valid = len != 0 && i + len <= text.size();
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Only one byte is copied, so decoding resumes at the next byte and a good character after a
    // broken one is still lower-cased.
    if (!valid) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    append_utf8(out, lower_code_point(cp));
    i += len;
  }
  return out;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

constexpr std::array<std::string_view, 7> kTransientWords = {
    "10054", "connection reset", "forcibly closed", "timed out", "timeout", "502", "503"};

constexpr std::array<std::string_view, 5> kNetworkWords = {
    "10054", "connection reset", "connection error", "forcibly closed", "принудительно"};
constexpr std::array<std::string_view, 3> kTimeoutWords = {"10060", "timed out", "timeout"};
constexpr std::array<std::string_view, 2> kUnauthorizedWords = {"401", "unauthorized"};
constexpr std::array<std::string_view, 1> kQuotaWord = {"квота"};
constexpr std::array<std::string_view, 2> kQuotaWords = {"402", "квота"};
constexpr std::array<std::string_view, 2> kForbiddenWords = {"403", "forbidden"};

}  // namespace

void sleep_for_retry(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

// Calls the backend at most twice. A failure without a transient word returns at once; otherwise
// the second result is final, whether it succeeded or not.
Result<std::vector<Seg>> transcribe_with_retry(SttBackend& stt, std::span<const std::uint8_t> ogg,
                                               std::string_view speaker_prefix,
                                               const RetryPause& pause) {
  auto first = stt.transcribe(ogg, speaker_prefix);
  if (first) return first;
  if (!contains_any(lower_text(first.error().format_chain()), kTransientWords)) return first;
  pause(kSttRetryPause);
  return stt.transcribe(ogg, speaker_prefix);
}

Error humanize_stt_error(const Error& error) {
  const std::string text = lower_text(error.format_chain());
  // A quota text reaches the user as the server wrote it, even when its figures happen to
  // contain a status number of the rows below ("Квота исчерпана: 1401 из 2000 ...").
  if (contains_any(text, kQuotaWord)) return error;
  // Tested before the timeouts, so a text with both "connection reset" and "timed out" is reported
  // as a network break.
  if (contains_any(text, kNetworkWords))
    return Error("связь с сервисом распознавания оборвалась (сеть). Повторите обработку через минуту");
  if (contains_any(text, kTimeoutWords))
    return Error("таймаут сервиса распознавания. Повторите обработку");
  if (contains_any(text, kUnauthorizedWords))
    return Error("ключ STT отклонён (401). Проверьте Deepgram / вход в аккаунт");
  if (contains_any(text, kQuotaWords)) return error;
  if (contains_any(text, kForbiddenWords))
    return Error("доступ к STT запрещён (403). Проверьте ключ и регион/прокси");
  return error;
}

}  // namespace brindle::ai
