/*
 * Sends a whole audio track to the transcription API and turns the word list of the answer into
 * segments. Both constructor routes end in one that builds the HTTP client; a build failure is
 * kept there and comes out of the first request. A transcription passes the status check, the body
 * check and the JSON parser in that order, then one pass over the words groups them. Once the
 * answer has parsed there is no error path left: missing or mistyped values become defaults, so
 * the result may be empty.
 */
#include "brindle/ai/deepgram.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "brindle/encoding.hpp"
#include "reply_json.hpp"

namespace brindle::ai {
namespace {

// The grouping below relies on diarize=true for its speaker numbers; without them each word would
// count as speaker 0 and only pauses would part the segments.
constexpr std::string_view kListenQuery =
    "/v1/listen?model=nova-2&language=ru&diarize=true&punctuate=true&smart_format=true";
constexpr std::size_t kErrorBodyChars = 500;

// Seconds to whole milliseconds, halves away from zero, saturated; anything else gives 0.
std::int64_t seconds_to_ms(const nlohmann::json* value) {
  // For example 0.0625 s is 62.5 ms and gives 63, while a string such as "1.5" is no number and
  // gives 0.
  if (value == nullptr || !value->is_number()) return 0;
  double ms = std::round(value->get<double>() * 1000.0);
  if (std::isnan(ms)) return 0;
  // As a double this bound is 2^63, one more than the largest int64, so >= is needed: casting 2^63
  // itself would be undefined.
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

const nlohmann::json* field(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

DeepgramClient::DeepgramClient(std::string api_key)
    : DeepgramClient(std::move(api_key), std::string(kBaseUrl), kTimeout) {}

DeepgramClient DeepgramClient::with_base_url(std::string api_key, std::string base_url) {
  return DeepgramClient(std::move(api_key), std::move(base_url), kTimeout);
}

DeepgramClient DeepgramClient::new_for_verify(std::string api_key) {
  return DeepgramClient(std::move(api_key), std::string(kBaseUrl), kVerifyTimeout);
}

DeepgramClient::DeepgramClient(std::string api_key, std::string base_url,
                               std::chrono::milliseconds timeout)
    : api_key_(std::move(api_key)),
      base_url_(std::move(base_url)),
      http_(http::Client::build({timeout, http::ProxyMode::Off, {}, kMaxReplyBytes})) {}

Result<std::vector<Seg>> DeepgramClient::transcribe(std::span<const std::uint8_t> ogg,
                                                    std::string_view speaker_prefix) {
  // The stored error is copied, not moved, so that a later call on the same client still finds it.
  if (!http_) return fail(Error(http_.error()).context("deepgram transcribe request failed"));
  std::string_view body(reinterpret_cast<const char*>(ogg.data()), ogg.size());
  auto resp = BRINDLE_TRY_CTX(http_->post(base_url_ + std::string(kListenQuery),
                                          {{"Authorization", "Token " + api_key_}}, "audio/ogg", body),
                              "deepgram transcribe request failed");
  if (!resp.success()) {
    return fail(fmt::format("deepgram transcribe returned status {}: {}",
                            http::status_with_reason(resp.status),
                            utf8_prefix(resp.text(), kErrorBodyChars)));
  }
  // Looked at only after the status, so a refused request is reported by its status even if its
  // body also failed.
  if (resp.body_error) {
    return fail(std::move(*resp.body_error).context("failed to parse deepgram transcribe response"));
  }
  auto answer = BRINDLE_TRY_CTX(parse_json(resp.body), "failed to parse deepgram transcribe response");
  return group_words_into_segments(answer, speaker_prefix);
}

Status DeepgramClient::verify() {
  if (!http_) return fail(Error(http_.error()).context("deepgram verify request failed"));
  auto resp = BRINDLE_TRY_CTX(http_->get(base_url_ + "/v1/projects", {{"Authorization", "Token " + api_key_}}),
                              "deepgram verify request failed");
  if (resp.status != 200) {
    return fail(fmt::format("deepgram auth check failed with status {}", http::status_with_reason(resp.status)));
  }
  return {};
}

std::vector<Seg> group_words_into_segments(const nlohmann::json& answer,
                                           std::string_view speaker_prefix) {
  std::vector<Seg> segments;
  // Only the first alternative of the first channel is read.
  const nlohmann::json* words = json_at(answer, "/results/channels/0/alternatives/0/words");
  if (words == nullptr || !words->is_array()) return segments;

  std::int64_t prev_speaker = 0, prev_end = 0;
  bool first = true;
  for (const auto& word : *words) {
    const nlohmann::json* sp = field(word, "speaker");
    // A word without a usable speaker number counts as speaker 0 and can join that speaker's run.
    std::int64_t speaker = sp != nullptr ? json_i64(*sp).value_or(0) : 0;
    std::int64_t start_ms = seconds_to_ms(field(word, "start"));
    std::int64_t end_ms = seconds_to_ms(field(word, "end"));
    std::string text;
    const nlohmann::json* pw = field(word, "punctuated_word");
    const nlohmann::json* w = field(word, "word");
    if (pw != nullptr && pw->is_string()) text = pw->get<std::string>();
    else if (w != nullptr && w->is_string()) text = w->get<std::string>();

    // The gap is taken without overflow: saturated times may lie far apart.
    bool joins = !first && speaker == prev_speaker &&
                 static_cast<__int128>(start_ms) - static_cast<__int128>(prev_end) <= 1000;
    // After a word ending at 1500 ms, a start at 2500 joins and one at 2501 opens a new segment.
    // Overlapping words have a negative gap and join too. The first word never joins, so
    // segments.back() exists here.
    if (joins) {
      segments.back().text += ' ';
      segments.back().text += text;
      segments.back().t_end_ms = end_ms;
    } else {
      segments.push_back({fmt::format("{}-{}", speaker_prefix, speaker), start_ms, end_ms, std::move(text)});
    }
    prev_speaker = speaker;
    // The next gap is measured from this word's own end, even if an earlier word ended later.
    prev_end = end_ms;
    first = false;
  }
  return segments;
}

}  // namespace brindle::ai
