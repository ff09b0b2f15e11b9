/*
 * Transcribes Ogg audio through the account server's /v1/stt. transcribe cuts the track with
 * split_for_stt, sends the chunks one after another through transcribe_chunk and moves the
 * returned times onto the track's own clock. A successful reply goes through parse_stt_response,
 * which is strict: a wrong type, a missing field or a repeated known key fails the whole reply.
 * The HTTP client is built in the constructor, and an error from that comes out at the first
 * request.
 */
#include "brindle/ai/server_stt.hpp"

#include <fmt/format.h>

#include <set>

#include "brindle/encoding.hpp"
#include "reply_json.hpp"
#include "server_health.hpp"

namespace brindle::ai {
namespace {

using nlohmann::json;

constexpr const char* kSessionExpired = "Сессия истекла — войдите через Telegram в настройках.";
constexpr const char* kQuotaShort = "Квота исчерпана. Режим «Свои ключи» без лимита.";

std::string describe(const json& v) {
  // Floats are tested first because is_number is true for them too: 1.5 gives "floating point
  // `1.5`", 7 gives "integer `7`", and a null just "null".
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_number()) return fmt::format("integer `{}`", v.dump());
  return v.type_name();
}

// Finds keys of the answer's records that appear twice: the JSON reader itself keeps the last.
class DuplicateKeys {
 public:
  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      // The outermost object is the Resp, and an object directly in its "segments" array is a Seg;
      // anything else is Other, where repeated keys are not reported.
      case json::parse_event_t::object_start:
        frames_.push_back({frames_.empty() ? Kind::Resp
                                           : frames_.back().kind == Kind::SegList ? Kind::Seg : Kind::Other,
                           {}, {}});
        break;
      // last_key still names the key whose value starts here, which is how the "segments" array is
      // recognised.
      case json::parse_event_t::array_start:
        frames_.push_back({!frames_.empty() && frames_.back().kind == Kind::Resp &&
                                   frames_.back().last_key == "segments"
                               ? Kind::SegList
                               : Kind::Other,
                           {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case json::parse_event_t::key: {
        if (frames_.empty() || !parsed.is_string()) break;
        Frame& f = frames_.back();
        f.last_key = parsed.get<std::string>();
        bool known = (f.kind == Kind::Resp && f.last_key == "segments") ||
                     (f.kind == Kind::Seg && (f.last_key == "speaker" || f.last_key == "t_start_ms" ||
                                              f.last_key == "t_end_ms" || f.last_key == "text"));
        // Only the first repeat is kept, so the message names the earliest one in the text.
        if (known && !f.seen.insert(f.last_key).second && duplicate_.empty()) {
          duplicate_ = fmt::format("duplicate field `{}` in struct {}", f.last_key,
                                   f.kind == Kind::Resp ? "Resp" : "Seg");
        }
        break;
      }
      case json::parse_event_t::value: break;
    }
    // Returning false would drop the value from the parsed tree; this callback only watches.
    return true;
  }
  const std::string& duplicate() const { return duplicate_; }

 private:
  enum class Kind { Resp, SegList, Seg, Other };
  struct Frame {
    Kind kind;
    std::set<std::string> seen;
    std::string last_key;
  };
  // One frame for each open object or array, the innermost last.
  std::vector<Frame> frames_;
  std::string duplicate_;
};

Result<std::string> seg_text(const json& seg, const char* key) {
  auto it = seg.find(key);
  if (it == seg.end()) return fail(fmt::format("missing field `{}` in struct Seg", key));
  if (!it->is_string()) return fail(fmt::format("invalid type: {}, expected a string for `{}` in struct Seg", describe(*it), key));
  return it->get<std::string>();
}

Result<std::int64_t> seg_i64(const json& seg, const char* key) {
  auto it = seg.find(key);
  if (it == seg.end()) return fail(fmt::format("missing field `{}` in struct Seg", key));
  auto v = json_i64(*it);
  // A float such as 1.0 and an integer above the signed 64-bit range are refused too, the latter
  // as "invalid type: integer ...".
  if (!v) return fail(fmt::format("invalid type: {}, expected i64 for `{}` in struct Seg", describe(*it), key));
  return *v;
}

// The quota text, with its figures when the answer gives all three.
std::string quota_text(const std::string& body) {
  // With exceptions turned off, broken text yields a discarded value, which is no object and so
  // ends in the short text.
  json answer = json::parse(body, nullptr, false);
  if (!answer.is_object()) return kQuotaShort;
  auto used = answer.find("quota_used"), limit = answer.find("quota_limit"), resets = answer.find("resets_at");
  if (used == answer.end() || limit == answer.end() || resets == answer.end()) return kQuotaShort;
  auto u = json_i64(*used), l = json_i64(*limit);
  if (!u || !l || !resets->is_string() || resets->get_ref<const std::string&>().empty()) return kQuotaShort;
  return fmt::format("Квота исчерпана: {} из {} до {}. Режим «Свои ключи» без лимита.", *u, *l,
                     resets->get_ref<const std::string&>());
}

}  // namespace

Result<std::vector<Seg>> parse_stt_response(std::string_view body) {
  BRINDLE_TRYV(check_json_depth(body));
  DuplicateKeys duplicates;
  json answer;
  try {
    // The parser takes its callback by value, so std::ref is needed: a copy would collect the
    // repeats and leave duplicates empty.
    answer = json::parse(body, std::ref(duplicates));
  } catch (const json::exception& e) {
    return fail(utf8_lossy(e.what()));
  }
  // The tree no longer shows a repeat, so it is reported before the shape is checked.
  if (!duplicates.duplicate().empty()) return fail(duplicates.duplicate());
  if (!answer.is_object()) return fail(fmt::format("invalid type: {}, expected struct Resp", describe(answer)));
  auto list = answer.find("segments");
  if (list == answer.end()) return fail("missing field `segments` in struct Resp");
  if (!list->is_array()) return fail(fmt::format("invalid type: {}, expected a sequence of struct Seg", describe(*list)));
  std::vector<Seg> segments;
  segments.reserve(list->size());
  for (const auto& seg : *list) {
    if (!seg.is_object()) return fail(fmt::format("invalid type: {}, expected struct Seg", describe(seg)));
    Seg s;
    // The order of these lines decides which error is reported when several fields are wrong; keys
    // other than these four are ignored.
    s.speaker = BRINDLE_TRY(seg_text(seg, "speaker"));
    s.t_start_ms = BRINDLE_TRY(seg_i64(seg, "t_start_ms"));
    s.t_end_ms = BRINDLE_TRY(seg_i64(seg, "t_end_ms"));
    s.text = BRINDLE_TRY(seg_text(seg, "text"));
    segments.push_back(std::move(s));
  }
  return segments;
}

ServerSttClient::ServerSttClient(std::string server_url, std::string token, Uuid recording_uuid,
                                 std::optional<std::int64_t> duration_ms)
    : ServerSttClient(std::move(server_url), std::move(token), recording_uuid, duration_ms, kTimeout, {}) {}

ServerSttClient::ServerSttClient(std::string server_url, std::string token, Uuid recording_uuid,
                                 std::optional<std::int64_t> duration_ms, std::chrono::milliseconds timeout,
                                 SttChunkLimits limits)
    : server_url_(std::move(server_url)),
      token_(std::move(token)),
      http_(http::Client::build({timeout, http::ProxyMode::Off, {}, kMaxReplyBytes})),
      recording_uuid_(recording_uuid),
      duration_ms_(duration_ms),
      limits_(limits) {}

Result<std::vector<Seg>> ServerSttClient::transcribe(std::span<const std::uint8_t> ogg,
                                                     std::string_view speaker_prefix) {
  // Any prefix other than "me" is sent as track "sys".
  std::string_view track = speaker_prefix == "me" ? "mic" : "sys";
  auto chunks = BRINDLE_TRY_CTX(split_for_stt(ogg, limits_), "split ogg for stt chunks");
  // A single chunk starts at 0, so its times need no shift and its errors carry no chunk number.
  if (chunks.size() == 1) return transcribe_chunk(chunks[0].bytes, speaker_prefix, track, duration_ms_);

  std::vector<Seg> all;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // The duration goes out with the first chunk only; the later ones send null.
    auto segs = transcribe_chunk(chunks[i].bytes, speaker_prefix, track,
                                 i == 0 ? duration_ms_ : std::nullopt);
    // One failed chunk fails the track, and segments already received are dropped; the second of
    // three is reported as "stt chunk 2/3".
    if (!segs) return fail(std::move(segs).error().context(fmt::format("stt chunk {}/{}", i + 1, chunks.size())));
    for (auto& s : *segs) {
      // Times come back relative to the chunk: 1500 in a chunk with offset_ms 600000 becomes
      // 601500. Saturating keeps an extreme reply from overflowing.
      s.t_start_ms = saturating_add(s.t_start_ms, chunks[i].offset_ms);
      s.t_end_ms = saturating_add(s.t_end_ms, chunks[i].offset_ms);
      all.push_back(std::move(s));
    }
  }
  return all;
}

Result<std::vector<Seg>> ServerSttClient::transcribe_chunk(std::span<const std::uint8_t> chunk,
                                                           std::string_view speaker_prefix, std::string_view track,
                                                           std::optional<std::int64_t> duration_ms) {
  if (!http_) return fail(Error(http_.error()).context("server stt request"));
  json body = {
      {"duration_ms", duration_ms ? json(*duration_ms) : json(nullptr)},
      {"ogg_base64", base64_encode(chunk)},
      {"recording_id", recording_uuid_.to_string()},
      {"speaker_prefix", speaker_prefix},
      {"track", track},
  };
  auto resp = BRINDLE_TRY_CTX(
      http_->post_json(server_url_ + "/v1/stt", {{"Authorization", "Bearer " + token_}}, body),
      "server stt request");
  if (resp.success()) {
    if (resp.body_error) return fail(std::move(*resp.body_error).context("parse server stt response"));
    return context(parse_stt_response(resp.body), "parse server stt response");
  }
  // These two statuses get a text written for the user; other failures show the status and the
  // server's body.
  if (resp.status == 401) return fail(kSessionExpired);
  if (resp.status == 402) return fail(quota_text(resp.text()));
  return fail(fmt::format("server stt {}: {}", resp.status, resp.text()));
}

Status ServerSttClient::health() { return check_server_health(http_, server_url_); }

}  // namespace brindle::ai
