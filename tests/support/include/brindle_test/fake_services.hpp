#pragma once
// Stand-ins for the outside services the analysis talks to, each a FakeHttpServer with its
// routes set to a plain success. Tests replace any route with route() for the case they need.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "brindle_test/fake_http.hpp"

namespace brindle_test {

// Deepgram: POST /v1/listen answers a word list (none at first); GET /v1/projects answers 200.
class FakeDeepgram : public FakeHttpServer {
 public:
  struct Word {
    std::int64_t speaker = 0;
    double start = 0;  // seconds
    double end = 0;
    std::string text;  // sent as both "word" and "punctuated_word"
  };

  FakeDeepgram();
  // A transcription answer holding `words` where the client reads them.
  static nlohmann::json listen_answer(const std::vector<Word>& words);
  // Every later /v1/listen request gets these words.
  void answer_words(const std::vector<Word>& words);
};

// The account server: POST /v1/stt answers the segments set for the request's speaker prefix
// (none at first); POST /v1/llm answers the value set for the request's schema name (500 when
// none is); GET /health answers 200. Signing in works at once: POST /v1/auth/start answers
// kNonce and sign_in_link(), POST /v1/auth/claim answers ready with kJwt and account(), GET /v1/me
// answers account(), PATCH /v1/me/profile answers account() with the texts the body sets. The
// Telegram relay delivers: POST /v1/me/call-share and POST /v1/me/call-share-file answer
// relay_answer(1).
class FakeAccountServer : public FakeHttpServer {
 public:
  static constexpr const char* kNonce = "fake-nonce";
  static constexpr const char* kJwt = "fake-jwt";
  // "https://login.invalid/login?nonce=fake-nonce": an https link that leads nowhere.
  static std::string sign_in_link();
  // The account every sign-in route reports (every key of the account record present).
  static nlohmann::json account();
  // The relay's reply record {"sent":N,"failed":[...]}.
  static nlohmann::json relay_answer(std::uint32_t sent, const std::vector<std::string>& failed = {});

  struct Segment {
    std::string speaker;
    std::int64_t t_start_ms = 0;
    std::int64_t t_end_ms = 0;
    std::string text;
  };

  FakeAccountServer();
  static nlohmann::json stt_answer(const std::vector<Segment>& segments);
  void stt_segments(const std::string& speaker_prefix, std::vector<Segment> segments);
  void llm_answer(const std::string& schema_name, nlohmann::json answer);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// An OpenAI-compatible API: POST /chat/completions answers, as the message content, the value
// set for the request's schema name (500 when none is); GET /models answers 200. Its base_url()
// stands for the API base (the real one ends in "/v1").
class FakeOpenAi : public FakeHttpServer {
 public:
  FakeOpenAi();
  // A chat completion whose first choice's message content is `content`.
  static nlohmann::json completion(const std::string& content);
  void answer(const std::string& schema_name, nlohmann::json content);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brindle_test
