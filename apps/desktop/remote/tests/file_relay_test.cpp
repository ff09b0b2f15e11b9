/*
 * Tests the upload of a recording to the account server, from choosing the file to marking the row
 * as delivered. One group calls the file choice and the upload directly with settings built in
 * memory, and checks refusals, the multipart form and the reading of server answers. The other
 * stores a session and rows in the database, runs the automatic send, and judges it by its
 * standard error, the requests received and the delivered mark. A fake server in the process
 * supplies the answers, and a child process sink is used where part order or the full upload size
 * matters.
 */
#include "brindle/app/file_relay.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "brindle/app/ai_settings.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle_test/child_http.hpp"
#include "brindle_test/fake_http.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "delivery_fixture.hpp"

namespace brindle::app {
namespace {

using brindle_test::FakeAccountServer;
using brindle_test::RecordedRequest;
using brindle_test::Reply;
using nlohmann::json;

const std::string kSession = "sess-SECRET-5d1f";

// Repeats whole units, so a multi-byte character is never split: 2000 times "ж" is 2000 characters
// but 4000 bytes in UTF-8.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The pointer refers into the request's own part list, so the request must outlive it; null means
// that no part has that name.
const brindle_test::RecordedPart* part(const RecordedRequest& r, const std::string& name) {
  for (const auto& p : r.parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Builds the account settings by hand, so these tests choose the address and token without storing
// a session first.
class FileRelayTest : public remote_test::DeliveryTest {
 public:
  AiSettings account(std::string token = kSession) {
    AiSettings a;
    a.server_url = server.base_url();
    a.server_token = std::move(token);
    return a;
  }
  // Growing an empty file gives it the wanted size, reading as zero bytes, without the test having
  // to write tens of megabytes itself.
  std::string sparse_file(const std::string& name, std::uintmax_t size) {
    const std::string path = media_file(name, "");
    std::filesystem::resize_file(path, size);
    return path;
  }
  std::string error_of(const Result<Resp>& r) { return r ? "<ok>" : r.error().format_chain(); }
  FakeAccountServer server;
};

// The order is deliverable, video, microphone track, and a candidate counts when it leads to an
// existing regular file. A missing path, a folder, a dangling link or an empty path moves the
// choice on to the next one.
TEST_F(FileRelayTest, PickTakesTheFirstExistingFile) {
  const std::string deliverable = media_file("d.mp4");
  const std::string video = media_file("v.mp4");
  const std::string mic = media_file("m.ogg");
  const std::string missing = (dir / "gone.mp4").string();
  std::filesystem::create_directory(dir / "folder.mp4");
  const std::string folder = (dir / "folder.mp4").string();
  std::filesystem::create_symlink(video, dir / "link.mp4");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.mp4");
  const std::string link = (dir / "link.mp4").string();
  const std::string dangling = (dir / "dangling.mp4").string();

  struct Case {
    const char* what;
    std::optional<std::string> deliverable, video;
    std::string mic;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"deliverable first", deliverable, video, mic, deliverable},
      {"deleted deliverable: the video", missing, video, mic, video},
      {"a folder is passed over", folder, video, mic, video},
      {"a link to a file is followed", link, std::nullopt, mic, link},
      {"a dangling link is skipped", dangling, std::nullopt, mic, mic},
      {"no video: the microphone track", std::nullopt, std::nullopt, mic, mic},
      {"nothing exists", missing, dangling, missing, std::nullopt},
      {"an empty microphone path", std::nullopt, std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    storage::Recording r;
    r.deliverable_path = c.deliverable;
    r.video_path = c.video;
    r.mic_path = c.mic;
    auto picked = pick_recording_file(r);
    // Compared as path text, so a followed link must come back as the link's own path and not as
    // its target.
    EXPECT_EQ(picked ? std::optional<std::string>(picked->string()) : std::nullopt, c.expected) << c.what;
  }
}

// These refusals must come from the local checks, with their exact texts, before anything is sent.
TEST_F(FileRelayTest, RefusalsBeforeAnyRequest) {
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.mp4");
  const std::string file = media_file("f.mp4");
  struct Case {
    const char* what;
    AiSettings account;
    std::string file;
    std::string expected;
  };
  AiSettings no_url = account();
  // Nothing is left of this address once the blanks and the slash are dropped, so it counts as
  // missing.
  no_url.server_url = " / ";
  // The limit is 52,428,800 bytes (50 × 1,048,576), and the message shows whole megabytes rounded
  // down. One byte over therefore still reads as 50 МБ, and 60,000,000 bytes (57.2) reads as 57
  // МБ. The folder fails later than the size checks, when the multipart file is read.
  const Case cases[] = {
      {"no address", no_url, file, "укажите адрес сервера"},
      {"no token", account(" \t"), file, "не выполнен вход — войдите через Telegram"},
      {"dangling link", account(), (dir / "dangling.mp4").string(), "файл: No such file or directory (os error 2)"},
      {"empty", account(), media_file("empty.mp4", ""), "файл записи пустой"},
      {"one byte over", account(), sparse_file("over.mp4", 52'428'801),
       "файл слишком большой для Telegram (50 МБ, лимит 50 МБ)"},
      {"60,000,000 bytes", account(), sparse_file("big.mp4", 60'000'000),
       "файл слишком большой для Telegram (57 МБ, лимит 50 МБ)"},
      {"a folder", account(), dir.path().string(), "multipart file: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(share_recording_file(c.account, c.file, "cap", true, {})), c.expected) << c.what;
  }
  // One check after the loop is enough, since the requests are not cleared between cases.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FileRelayTest, TheFormAsTheServerSeesIt) {
  // The bytes FF FE are not valid UTF-8, so this name cannot be sent as text; the form must carry
  // a substitute name instead.
  const std::string odd = (dir / "rec\xFF\xFE.mp4").string();
  // The explicit length 3 keeps the zero byte and what follows it, which a plain C string would
  // cut off.
  std::ofstream(odd, std::ios::binary) << std::string("a\0b", 3);
  // The inputs are untidy on purpose: blanks around the token must not reach the header, and the
  // 2000-character caption must be cut to 1024 characters, not 1024 bytes.
  auto sent = share_recording_file(account("  " + kSession + " "), odd, repeat("ж", 2000), false, {42, -100});
  ASSERT_OK(sent);
  EXPECT_EQ(*sent, (Resp{1, {}}));
  const auto requests = server.requests_to("/v1/me/call-share-file");
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("Authorization"), "Bearer " + kSession);
  EXPECT_TRUE(r.header("Content-Type")->starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(r.parts.size(), 4u);
  EXPECT_EQ(part(r, "to_self")->content, "false");
  EXPECT_EQ(part(r, "caption")->content, repeat("ж", 1024));
  EXPECT_EQ(part(r, "file")->filename, "recording.bin");
  EXPECT_EQ(part(r, "file")->content_type, "application/octet-stream");
  EXPECT_EQ(part(r, "file")->content, std::string("a\0b", 3));
  EXPECT_EQ(part(r, "to_chat_ids")->content, "42,-100");
}

// The in-process fake reports parts by name; the sink logs them in the order they came.
TEST_F(FileRelayTest, PartsComeInTheirOrder) {
  // The sink's numbers are content sizes in bytes: "true" is 4, "cap" 3, "12345" 5 and "42,-100"
  // 7, 19 in total. In the second upload "false" is 5, the empty caption is still sent with size
  // 0, and an empty chat list leaves its part out.
  const auto log = dir / "sink.log";
  auto sink = brindle_test::ChildHttpServer::sink(log, 200, R"({"sent":1})");
  AiSettings a;
  a.server_url = sink.base_url();
  a.server_token = kSession;
  const std::string file = media_file("f.mp4", "12345");
  ASSERT_OK(share_recording_file(a, file, "cap", true, {42, -100}));
  ASSERT_OK(share_recording_file(a, file, "", false, {}));
  std::ifstream in(log);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "POST /v1/me/call-share-file to_self=4 caption=3 file=5 to_chat_ids=7 total=19");
  EXPECT_EQ(second, "POST /v1/me/call-share-file to_self=5 caption=0 file=5 total=10");
}

// A 401 gives a fixed sign-in text whatever the body says. Other failures show the trimmed body,
// or the status line when the body is blank. A 200 that does not fit the expected shape is an
// error too, with the position where parsing stopped: in {"sent":-1} the number ends at column 10.
TEST_F(FileRelayTest, ServerAnswers) {
  const std::string file = media_file("f.mp4");
  struct Case {
    Reply reply;
    std::string expected;
  };
  const Case cases[] = {
      {Reply::text(401, "no"), "сессия истекла — войдите через Telegram"},
      {Reply::text(413, "  "), "call-share-file: HTTP 413 Payload Too Large"},
      {Reply::text(500, "  short body \n"), "short body"},
      {Reply::text(200, "[]"), "call-share-file: ответ: invalid length 0, expected struct Resp with 2 elements at line 1 column 2"},
      {Reply::json(200, json{{"sent", -1}}), "call-share-file: ответ: invalid value: integer `-1`, expected u32 at line 1 column 10"},
  };
  for (const auto& c : cases) {
    server.route("POST", "/v1/me/call-share-file", c.reply);
    EXPECT_EQ(error_of(share_recording_file(account(), file, "c", true, {})), c.expected) << c.reply.body;
  }
  // The answer may also be an array holding the fields in order, here [3,["x"]], and the list of
  // failures is read from its second element.
  server.route("POST", "/v1/me/call-share-file", Reply::json(200, json::array({3, {"x"}})));
  auto sent = share_recording_file(account(), file, "c", true, {});
  ASSERT_OK(sent);
  EXPECT_EQ(*sent, (Resp{3, {"x"}}));
}

// The limit itself is allowed: exactly 50 × 1,048,576 bytes pass. The total proves that nothing
// was cut: 4 + 3 + 52,428,800 + 1 = 52,428,808.
TEST_F(FileRelayTest, FileOfExactlyTheLimitReachesTheServerWhole) {
  const std::string file = sparse_file("limit.mp4", 52'428'800);
  const auto log = dir / "sink.log";
  auto sink = brindle_test::ChildHttpServer::sink(log, 200, R"({"sent":1,"failed":[]})");
  AiSettings a;
  a.server_url = sink.base_url();
  a.server_token = kSession;
  auto sent = share_recording_file(a, file, "cap", true, {7});
  ASSERT_OK(sent);
  EXPECT_EQ(*sent, (Resp{1, {}}));
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "POST /v1/me/call-share-file to_self=4 caption=3 file=52428800 to_chat_ids=1 total=52428808");
}

// The automatic send is observed from outside, through what it prints, what the server received
// and the mark in the database.
class AutoSendTest : public remote_test::DeliveryTest {
 public:
  // Rows 1 to 6 are other recordings, so the one sent is #7.
  std::int64_t seventh(const Row& row) {
    for (int i = 0; i < 6; ++i) recording();
    return recording(row);
  }
  // The capture spans just this call, so output from the setup before it cannot get into the
  // compared text.
  std::string run(std::int64_t id) {
    brindle_test::StderrCapture err;
    auto_send_to_self(state_->storage, id);
    return err.take();
  }
  FakeAccountServer server;
};

// The mark follows the server's answer, not the number sent: an accepted upload with sent=0 is
// still marked, while a failed one stays at 0. The switch is off for " OFF ", with blanks and case
// ignored, but "disabled" leaves it on. Being switched off or having no row prints nothing.
TEST_F(AutoSendTest, EachOutcomeAndItsLine) {
  struct Case {
    const char* what;
    std::function<void(AutoSendTest&)> setup;
    Row row;
    std::int64_t id = 7;
    std::string line;
    std::size_t uploads;
    const char* mark;
  };
  const auto signed_in = [](AutoSendTest& t) { t.sign_in(t.server.base_url(), kSession); };
  // Just the path is needed for the table; the loop writes the file before each run.
  const std::string mic = (dir / "m.ogg").string();
  const Case cases[] = {
      {"switched off", [&](AutoSendTest& t) { signed_in(t); t.set("tg_auto_send_self", " OFF "); }, Row().mic_path(mic), 7, "", 0, "0"},
      {"not signed in", [](AutoSendTest&) {}, Row().mic_path(mic), 7, "brindle: auto-tg #7: skip — нет входа в аккаунт\n", 0, "0"},
      {"a token without an address (no default here)",
       [](AutoSendTest& t) { ASSERT_OK(set_secret_setting(t.db(), "server_token", kSession)); },
       Row().mic_path(mic), 7, "brindle: auto-tg #7: skip — нет входа в аккаунт\n", 0, "0"},
      {"switch on by any other word", [&](AutoSendTest& t) { signed_in(t); t.set("tg_auto_send_self", "disabled"); },
       Row().mic_path(mic), 7, "brindle: auto-tg #7: sent=1 failed=0\n", 1, "1"},
      {"missing row", signed_in, Row().mic_path(mic), 99, "", 0, "0"},
      {"no file", signed_in, Row().mic_path((dir / "gone.ogg").string()), 7, "brindle: auto-tg #7: нет файла записи\n", 0, "0"},
      {"sent 0", [&](AutoSendTest& t) {
         signed_in(t);
         t.server.route("POST", "/v1/me/call-share-file", Reply::json(200, FakeAccountServer::relay_answer(0, {"a", "b"})));
       }, Row().mic_path(mic), 7, "brindle: auto-tg #7: sent=0 failed=2\n", 1, "1"},
      {"failed upload", [&](AutoSendTest& t) {
         signed_in(t);
         t.server.route("POST", "/v1/me/call-share-file", Reply::text(500, " boom "));
       }, Row().mic_path(mic), 7, "brindle: auto-tg #7: boom\n", 1, "0"},
      {"the mark cannot be set", [&](AutoSendTest& t) {
         signed_in(t);
         // The trigger aborts updates of this one column, so the upload succeeds and only the mark
         // fails. The printed line must stay the same as for a full success.
         t.exec("CREATE TRIGGER no_mark BEFORE UPDATE OF tg_delivered ON recordings BEGIN SELECT RAISE(ABORT, 'no'); END;");
       }, Row().mic_path(mic), 7, "brindle: auto-tg #7: sent=1 failed=0\n", 1, "0"},
  };
  for (const auto& c : cases) {
    // A clean slate in the same database: ids count from 1 again once no row is left.
    exec("DELETE FROM recordings; DROP TRIGGER IF EXISTS no_mark;"
         "DELETE FROM settings WHERE key IN ('server_url', 'server_token', 'tg_auto_send_self');");
    server.clear_requests();
    // Restores the successful answer, because some setups replace it. It has to come before the
    // setup, or it would undo the case's own answer.
    server.route("POST", "/v1/me/call-share-file", Reply::json(200, FakeAccountServer::relay_answer(1)));
    media_file("m.ogg");
    const auto id = seventh(c.row);
    c.setup(*this);
    // The id passed here is usually 7, but 99 in the missing row case; the mark is then read from
    // the real row, which must stay untouched.
    EXPECT_EQ(run(c.id), c.line) << c.what;
    EXPECT_EQ(server.requests_to("/v1/me/call-share-file").size(), c.uploads) << c.what;
    EXPECT_EQ(delivered(id), c.mark) << c.what;
  }
}

// The window title comes first and keeps its blanks when it has other text. A blank title gives
// way to the application, and with neither set the caption uses the recording's number.
TEST_F(AutoSendTest, CaptionAndTargets) {
  sign_in(server.base_url(), kSession);
  const std::string mic = media_file("m.ogg");
  struct Case {
    std::optional<std::string> window, app;
    std::string caption;
  };
  const Case cases[] = {
      {"  Окно ", "Zoom", "📞   Окно \n— Parlevo"},
      {" ", "Zoom", "📞 Zoom\n— Parlevo"},
      {" ", "  ", "📞   \n— Parlevo"},  // a blank application is kept here
      {std::nullopt, std::nullopt, "📞 Созвон #{}\n— Parlevo"},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    const auto id = recording(Row().window(c.window).app(c.app).mic_path(mic));
    run(id);
    const auto r = server.requests_to("/v1/me/call-share-file");
    ASSERT_EQ(r.size(), 1u);
    std::string expected = c.caption;
    // Rows are not deleted between these cases, so the number grows: the fourth case expects
    // "Созвон #4".
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, std::to_string(id));
    EXPECT_EQ(part(r[0], "caption")->content, expected);
    EXPECT_EQ(part(r[0], "to_self")->content, "true");
    // The recording goes to the user's own chat alone, so the list of other chats must be absent
    // and not merely empty.
    EXPECT_EQ(part(r[0], "to_chat_ids"), nullptr);
    EXPECT_EQ(r[0].header("Authorization"), "Bearer " + kSession);
  }
}

}  // namespace
}  // namespace brindle::app
