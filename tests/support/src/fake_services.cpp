/*
 * Sets up fakes of a speech, an account and a chat service as routes with canned JSON answers. The
 * constructors install the routes, so each fake answers before a test configures it. The account
 * and chat fakes keep their settable answers in a State shared with the route handlers, which pick
 * one by a field of the request body. The speech fake instead replaces its whole route when the
 * words change.
 */
#include "brindle_test/fake_services.hpp"

#include <mutex>

namespace brindle_test {

using nlohmann::json;

FakeDeepgram::FakeDeepgram() {
  // Without this, the listen endpoint would have no route until a test set some words.
  answer_words({});
  route("GET", "/v1/projects", Reply::json(200, json{{"projects", json::array()}}));
}

json FakeDeepgram::listen_answer(const std::vector<Word>& words) {
  // Starting from an array rather than a null value makes an empty word list come out as [].
  json list = json::array();
  for (const auto& w : words) {
    list.push_back({{"word", w.text},
                    {"punctuated_word", w.text},
                    {"speaker", w.speaker},
                    {"start", w.start},
                    {"end", w.end},
                    {"confidence", 0.9}});
  }
  // The words end up at results.channels[0].alternatives[0].words. The explicit json::array calls
  // force the one-element lists to be arrays, since braces around pairs alone turn into objects.
  return json{{"metadata", {{"request_id", "fake"}}},
              {"results", {{"channels", json::array({{{"alternatives", json::array({{{"words", list}}})}}})}}}};
}

void FakeDeepgram::answer_words(const std::vector<Word>& words) {
  route("POST", "/v1/listen", Reply::json(200, listen_answer(words)));
}

struct FakeAccountServer::State {
  // Guards both maps: tests write them through the setters while server threads read them.
  std::mutex mu;
  std::map<std::string, std::vector<Segment>> stt;
  std::map<std::string, json> llm;
};

FakeAccountServer::FakeAccountServer() : state_(std::make_shared<State>()) {
  // The handlers capture this shared pointer rather than the object, so State lives as long as any
  // route that uses it.
  auto state = state_;
  route("POST", "/v1/stt", [state](const RecordedRequest& r) {
    json body = r.json();
    std::string prefix;
    if (body.is_object() && body.contains("speaker_prefix") && body["speaker_prefix"].is_string())
      prefix = body["speaker_prefix"].get<std::string>();
    std::lock_guard lock(state->mu);
    // operator[] adds an empty list for an unknown prefix, so an unset answer is a 200 with no
    // segments, whereas the llm route below fails.
    return Reply::json(200, stt_answer(state->stt[prefix]));
  });
  route("POST", "/v1/llm", [state](const RecordedRequest& r) {
    json body = r.json();
    std::string name;
    if (body.is_object() && body.contains("schema_name") && body["schema_name"].is_string())
      name = body["schema_name"].get<std::string>();
    std::lock_guard lock(state->mu);
    auto it = state->llm.find(name);
    // An unset schema fails loudly and names itself, which shows the test what it forgot to
    // configure.
    if (it == state->llm.end()) return Reply::text(500, "no answer for schema " + name);
    return Reply::json(200, it->second);
  });
  route("GET", "/health", Reply::text(200, "ok"));
  route("POST", "/v1/auth/start",
        Reply::json(200, json{{"nonce", kNonce}, {"url", sign_in_link()}}));
  route("POST", "/v1/auth/claim", Reply::json(200, json{{"jwt", kJwt}, {"account", account()}}));
  route("GET", "/v1/me", Reply::json(200, account()));
  route("PATCH", "/v1/me/profile", [](const RecordedRequest& r) {
    // Each patch starts from the fixed account and nothing is stored, so a later GET of /v1/me
    // shows the old values. A body of {"bio": "hi", "accent": 3} changes bio only, because the
    // accent is no string.
    json changed = account();
    json body = r.json();
    if (body.is_object()) {
      for (const char* key : {"display_name", "bio", "accent", "avatar_b64"}) {
        if (body.contains(key) && body[key].is_string()) changed[key] = body[key];
      }
      // Comes after the loop, so clearing wins over an avatar sent in the same body.
      if (body.value("clear_avatar", false)) changed["avatar_b64"] = nullptr;
    }
    return Reply::json(200, changed);
  });
  route("POST", "/v1/me/call-share", Reply::json(200, relay_answer(1)));
  route("POST", "/v1/me/call-share-file", Reply::json(200, relay_answer(1)));
}

json FakeAccountServer::relay_answer(std::uint32_t sent, const std::vector<std::string>& failed) {
  return json{{"sent", sent}, {"failed", failed}};
}

std::string FakeAccountServer::sign_in_link() {
  return std::string("https://login.invalid/login?nonce=") + kNonce;
}

// The claim, read and patch routes all build on this one record, so their answers agree with each
// other.
json FakeAccountServer::account() {
  return json{{"id", "acc-1"},          {"telegram_username", "tester"},
              {"telegram_user_id", 4242}, {"plan", "free"},
              {"quota_limit", 600},       {"quota_used", 12},
              {"period", "2026-12"},      {"display_name", "Tester"},
              {"bio", nullptr},           {"accent", "ember"},
              {"avatar_b64", nullptr}};
}

json FakeAccountServer::stt_answer(const std::vector<Segment>& segments) {
  json list = json::array();
  for (const auto& s : segments) {
    list.push_back({{"speaker", s.speaker},
                    {"t_start_ms", s.t_start_ms},
                    {"t_end_ms", s.t_end_ms},
                    {"text", s.text}});
  }
  return json{{"segments", list}};
}

void FakeAccountServer::stt_segments(const std::string& speaker_prefix, std::vector<Segment> segments) {
  std::lock_guard lock(state_->mu);
  // Replaces the earlier list for this prefix; segments do not add up over calls.
  state_->stt[speaker_prefix] = std::move(segments);
}

void FakeAccountServer::llm_answer(const std::string& schema_name, json answer) {
  std::lock_guard lock(state_->mu);
  state_->llm[schema_name] = std::move(answer);
}

struct FakeOpenAi::State {
  std::mutex mu;
  std::map<std::string, json> answers;
};

FakeOpenAi::FakeOpenAi() : state_(std::make_shared<State>()) {
  auto state = state_;
  route("POST", "/chat/completions", [state](const RecordedRequest& r) {
    json body = r.json();
    std::string name;
    const json::json_pointer at("/response_format/json_schema/name");
    // The contains() check covers every level of the pointer. Without it, operator[] on this
    // non-const value could add missing members or throw.
    if (body.is_object() && body.contains(at) && body[at].is_string()) name = body[at].get<std::string>();
    std::lock_guard lock(state->mu);
    auto it = state->answers.find(name);
    if (it == state->answers.end()) {
      return Reply::json(500, json{{"error", {{"message", "no answer for schema " + name}}}});
    }
    // The answer travels as JSON text inside a JSON string, so a client has to parse the reply and
    // then its content.
    return Reply::json(200, completion(it->second.dump()));
  });
  route("GET", "/models", Reply::json(200, json{{"object", "list"}, {"data", json::array()}}));
}

json FakeOpenAi::completion(const std::string& content) {
  return json{{"id", "chatcmpl-fake"},
              {"object", "chat.completion"},
              {"choices", json::array({{{"index", 0},
                                        {"message", {{"role", "assistant"}, {"content", content}}},
                                        {"finish_reason", "stop"}}})}};
}

void FakeOpenAi::answer(const std::string& schema_name, json content) {
  std::lock_guard lock(state_->mu);
  state_->answers[schema_name] = std::move(content);
}

}  // namespace brindle_test
