/*
 * Runs transcribe_with_retry against a FakeStt with scripted answers and checks the number of
 * calls, the pause and the error that comes back, then passes bare errors to humanize_stt_error.
 * Each function has its own table of texts: "os error 10054" is both repeated and worded, while
 * "deepgram error 401 Unauthorized" is worded but not repeated.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brindle/ai/pipeline.hpp"
#include "brindle_test/fake_backends.hpp"

namespace brindle::ai {
namespace {

using testing::FakeStt;

const std::vector<std::uint8_t> kOgg(300, 0x4f);

// The retry list is not the wording list: "connection error", "10060" and "принудительно" are
// put into words but never repeated.
TEST(SttRetry, OnlyTransientFailuresAreRepeatedOnce) {
  struct Case {
    const char* error;
    // Counts the first attempt too, so 2 means one repeat.
    std::size_t calls;
  };
  const Case cases[] = {
      {"deepgram request failed: Operation timed out after 300000 milliseconds", 2},
      {"Recv failure: Connection reset by peer", 2},
      {"os error 10054", 2},
      {"An existing connection was FORCIBLY CLOSED by the remote host", 2},
      {"Gateway TIMEOUT", 2},
      {"server stt 502: bad gateway", 2},
      {"deepgram error 503 Service Unavailable", 2},
      {"connection error", 1},
      {"os error 10060", 1},
      {"соединение принудительно разорвано", 1},
      {"deepgram error 401 Unauthorized", 1},
      {"Квота исчерпана", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    FakeStt stt;
    // The second failure itself reads as a timeout, so code that kept retrying on transient texts
    // would go on to a third call and fail the count.
    stt.script["me"] = {fail(c.error), fail("second failure timed out")};
    std::vector<long> pauses;
    // The wait is passed in as a callback, so the test records its length instead of sleeping.
    auto result = transcribe_with_retry(stt, kOgg, "me",
                                        [&](std::chrono::milliseconds d) { pauses.push_back(d.count()); });
    ASSERT_FALSE(result);
    // Must stop the test on a mismatch, because calls[0] is read below.
    ASSERT_EQ(stt.calls.size(), c.calls);
    // A repeated failure is returned as it is (and never repeated again); the first is dropped.
    EXPECT_EQ(result.error().format_chain(), c.calls == 2 ? "second failure timed out" : c.error);
    EXPECT_EQ(pauses, c.calls == 2 ? std::vector<long>{3000} : std::vector<long>{});
    EXPECT_EQ(stt.calls[0].prefix, "me");
    EXPECT_EQ(stt.calls[0].bytes, kOgg.size());
  }
}

TEST(SttRetry, RepeatedCallCanSucceed) {
  FakeStt stt;
  // The timeout text lies under a context, so the retry has to be decided on a wrapped error, not
  // just a flat message.
  stt.script["them"] = {fail(Error("timed out").context("deepgram request failed")),
                        std::vector<Seg>{{"them-0", 0, 10, "ok"}}};
  auto result = transcribe_with_retry(stt, kOgg, "them", [](std::chrono::milliseconds) {});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (std::vector<Seg>{{"them-0", 0, 10, "ok"}}));
  EXPECT_EQ(stt.calls.size(), 2u);
}

TEST(SttRetry, HumanizedTexts) {
  const std::string network =
      "связь с сервисом распознавания оборвалась (сеть). Повторите обработку через минуту";
  const std::string timeout = "таймаут сервиса распознавания. Повторите обработку";
  const std::string unauthorized = "ключ STT отклонён (401). Проверьте Deepgram / вход в аккаунт";
  const std::string forbidden = "доступ к STT запрещён (403). Проверьте ключ и регион/прокси";
  struct Case {
    Error error;
    std::string expected;  // empty: the error unchanged, its whole chain kept
  };
  // Letter case does not matter, Cyrillic included. A bare number is not always enough: "403
  // Forbidden" is reworded, but "402 and 403" stays as it is.
  const Case cases[] = {
      {Error("Recv failure: Connection reset by peer").context("deepgram request failed"), network},
      {Error("Connection Error"), network},
      {Error("Удалённый хост ПРИНУДИТЕЛЬНО разорвал подключение"), network},
      {Error("os error 10054"), network},
      {Error("os error 10060"), timeout},
      {Error("Operation Timed Out after 5 ms"), timeout},
      {Error("504 Gateway Timeout"), timeout},
      {Error("deepgram error 401 Unauthorized").context("stt"), unauthorized},
      {Error("UNAUTHORIZED"), unauthorized},
      {Error("403 Forbidden"), forbidden},
      {Error("402 and 403"), ""},
      {Error("Квота исчерпана. Режим «Свои ключи» без лимита.").context("stt chunk 2/3"), ""},
      // A quota text stays the server's text even when its figures contain a status number.
      {Error("Квота исчерпана: 1401 из 10054 до 2026-01-10"), ""},
      {Error("server stt 500: internal"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.format_chain());
    Error out = humanize_stt_error(c.error);
    if (c.expected.empty()) {
      EXPECT_EQ(out, c.error);
    } else {
      // The chain must hold one entry: for the wrapped 401 both the "stt" context and the original
      // message are gone.
      EXPECT_EQ(out.chain(), std::vector<std::string>{c.expected});
    }
  }
}

}  // namespace
}  // namespace brindle::ai
