// The media server over a real store, asked by libcurl and by raw sockets: ranges, HEAD, types,
// the uniform refusal, the row rule, the admitted-path cache, idle connections and memory.
#include "brindle/app/media_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "brindle/app/media_url.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle_test/fake_tcp.hpp"
#include "brindle_test/proc_memory.hpp"
#include "brindle_test/temp_dir.hpp"
#include "http_fetch.hpp"
#include "media_files.hpp"

namespace brindle::app {
namespace {

namespace fs = std::filesystem;
using shell_test::fetch;
using shell_test::Fetched;
using shell_test::FetchOptions;
using shell_test::with_header;
using shell_test::with_method;
using shell_test::with_timeout;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

struct MediaServerTest : ::testing::Test {
  brindle_test::TempDir dir{"brindle-media"};
  std::shared_ptr<storage::Storage> store;
  std::unique_ptr<MediaServer> server;

  void SetUp() override {
    auto opened = storage::Storage::open(dir / "brindle.db");
    ASSERT_TRUE(opened) << opened.error().format_chain();
    store = *opened;
    auto started = MediaServer::start(store);
    ASSERT_TRUE(started) << started.error().format_chain();
    server = std::move(*started);
  }

  // A row holding these paths as its two tracks.
  void add_row(const std::string& mic, const std::string& sys = "/nowhere/sys.ogg") {
    storage::NewRecording row{"2026-01-01T00:00:00Z", std::nullopt, std::nullopt, "cloud", mic, sys, "none", false};
    auto id = storage::create_recording(*store, row);
    ASSERT_TRUE(id) << id.error().format_chain();
  }
  // A file of `content` at `path` that some row holds.
  fs::path add_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    brindle_test::write_file(path, content);
    add_row(path.string());
    return path;
  }
  Fetched get(const fs::path& path, FetchOptions options = {}) { return fetch(server->url_for(path.string()), options); }
};

// Status, body and headers of a refusal, without the connection's own fields.
std::string refusal_shape(const Fetched& f) {
  std::string s = std::to_string(f.status) + "|" + f.body;
  for (const auto& [k, v] : f.headers) {
    if (k != "connection" && k != "keep-alive") s += "|" + k + ": " + v;
  }
  return s;
}

void expect_no_cors(const Fetched& f, const std::string& what) {
  EXPECT_FALSE(f.has_header_prefix("access-control-")) << what;
}

TEST_F(MediaServerTest, SingleRangesAndTheWholeFile) {
  const std::string content = pattern(1000);
  const fs::path file = add_file(dir / "rec" / "a_mic.ogg", content);
  struct Case {
    const char* range;  // nullptr: no Range field
    long status;
    const char* content_range;  // nullptr: none
    std::size_t first, count;   // the body: content.substr(first, count)
  };
  const Case cases[] = {
      {nullptr, 200, nullptr, 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"Bytes= 10-19 ", 206, "bytes 10-19/1000", 10, 10},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=5000-6000", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      // Malformed, another unit, or several ranges: the whole file.
      {"bytes=abc", 200, nullptr, 0, 1000},
      {"bytes=", 200, nullptr, 0, 1000},
      {"bytes=5-3", 200, nullptr, 0, 1000},
      {"bytes=0-1,5-3", 200, nullptr, 0, 1000},
      {"bytes=99999999999999999999999-", 200, nullptr, 0, 1000},
      {"items=0-5", 200, nullptr, 0, 1000},
      {"bytes=0-1,5-9", 200, nullptr, 0, 1000},
      {"bytes=0-1, 500-", 200, nullptr, 0, 1000},
  };
  for (const Case& c : cases) {
    const std::string what = c.range ? c.range : "(none)";
    FetchOptions o;
    if (c.range) o.headers.push_back(std::string("Range: ") + c.range);
    Fetched f = get(file, o);
    ASSERT_EQ(f.error, "") << what;
    EXPECT_EQ(f.status, c.status) << what;
    EXPECT_EQ(f.header("content-range"), c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt)
        << what;
    EXPECT_EQ(f.body == content.substr(c.first, c.count), true) << what << ": " << f.body.size() << " bytes";
    EXPECT_EQ(f.header("content-length"), std::to_string(c.count)) << what;
    if (c.status != 416) {
      EXPECT_EQ(f.header("accept-ranges"), "bytes") << what;
      EXPECT_EQ(f.header("content-type"), "audio/ogg") << what;
    }
    expect_no_cors(f, what);
  }
}

TEST_F(MediaServerTest, HeadGivesTheHeadersWithoutTheBody) {
  const fs::path file = add_file(dir / "rec" / "a_mic.ogg", pattern(1000));
  FetchOptions head;
  head.method = "HEAD";
  Fetched whole = get(file, head);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-length"), "1000");
  EXPECT_EQ(whole.body, "");
  head.headers = {"Range: bytes=100-"};
  Fetched part = get(file, head);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("content-length"), "900");
  EXPECT_EQ(part.header("content-range"), "bytes 100-999/1000");
  EXPECT_EQ(part.body, "");
  // An empty file is a file too.
  const fs::path empty = add_file(dir / "rec" / "b_mic.ogg", "");
  Fetched none = get(empty);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.header("content-length"), "0");
  EXPECT_EQ(get(empty, with_header("Range: bytes=0-")).header("content-range"), "bytes */0");
}

TEST_F(MediaServerTest, TheRecordersFilesComeWithTheirTypes) {
  shell_test::MediaFiles m = shell_test::make_media_files(dir.path(), 1);
  ASSERT_FALSE(HasFatalFailure());
  add_row(m.mic.string(), m.sys.string());
  ASSERT_TRUE(storage::set_video(*store, 1, m.screen.string(), std::nullopt));
  add_row("/nowhere/b_mic.ogg");
  ASSERT_TRUE(storage::set_deliverable_path(*store, 1, m.mp4.string()));
  ASSERT_TRUE(storage::set_deliverable_path(*store, 2, m.m4a.string()));
  const std::pair<fs::path, const char*> cases[] = {
      {m.mic, "audio/ogg"}, {m.sys, "audio/ogg"}, {m.screen, "video/mp4"}, {m.mp4, "video/mp4"}, {m.m4a, "audio/mp4"},
  };
  for (const auto& [path, type] : cases) {
    Fetched f = get(path);
    EXPECT_EQ(f.status, 200) << path;
    EXPECT_EQ(f.header("content-type"), type) << path;
    EXPECT_EQ(f.body, brindle_test::read_file(path)) << path;
    expect_no_cors(f, path.string());
  }
}

TEST_F(MediaServerTest, EveryRequestOutsideTheRuleGetsTheSame404) {
  const fs::path file = add_file(dir / "rec" / "a_mic.ogg", pattern(100));
  brindle_test::write_file(dir / "rec" / "beside.ogg", "secret");
  const std::string base = server->base_url();
  const std::string origin = "http://127.0.0.1:" + std::to_string(server->port());
  const std::string good = server->url_for(file.string());
  ASSERT_EQ(fetch(good).status, 200);

  std::string token = base.substr(origin.size() + 1, 64);
  std::string wrong = token;
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  // The folder as it follows the base (no leading slash).
  const std::string enc_dir = percent_encode_path((dir / "rec").string()).substr(1);
  const std::string enc_file = percent_encode_path(file.string()).substr(1);
  struct Case {
    const char* name;
    std::string url;
    FetchOptions options;
  };
  const Case cases[] = {
      {"wrong token", origin + "/" + wrong + "/" + enc_file, {}},
      {"short token", origin + "/" + token.substr(0, 63) + "/" + enc_file, {}},
      {"no token", origin + "/" + enc_file, {}},
      {"leading slash kept", base + "/" + enc_file, {}},
      {"root", origin + "/", {}},
      {"base only", base, {}},
      {"beside", server->url_for((dir / "rec" / "beside.ogg").string()), {}},
      {"passwd", server->url_for("/etc/passwd"), {}},
      {"dot dot", base + enc_dir + "/../rec/a_mic.ogg", {}},
      {"double slash", base + enc_dir + "//a_mic.ogg", {}},
      {"dot", base + enc_dir + "/./a_mic.ogg", {}},
      {"%2e%2e", base + enc_dir + "/%2e%2e/rec/a_mic.ogg", {}},
      {"%2e", base + enc_dir + "/%2e/a_mic.ogg", {}},
      {"%2f", base + enc_dir + "%2f%2fa_mic.ogg", {}},
      {"query", good + "?x=1", {}},
      {"trailing slash", good + "/", {}},
      {"NUL", good + "%00.txt", {}},
      {"bad escape", good + "%zz", {}},
      {"POST", good, with_method("POST")},
      {"PUT", good, with_method("PUT")},
      {"DELETE", good, with_method("DELETE")},
      {"OPTIONS", good, with_method("OPTIONS")},
      {"PATCH", good, with_method("PATCH")},
      {"unknown method", good, with_method("BREW")},
      {"foreign host", good, with_header("Host: evil.example")},
      {"localhost", good, with_header("Host: localhost:" + std::to_string(server->port()))},
      {"other port", good, with_header("Host: 127.0.0.1:1")},
      {"no host", good, with_header("Host:")},
      {"bad range elsewhere", server->url_for("/etc/passwd"), with_header("Range: bytes=abc")},
      {"range elsewhere", server->url_for("/etc/passwd"), with_header("Range: bytes=0-10")},
  };
  const std::string want = refusal_shape(fetch(cases[0].url));
  EXPECT_EQ(want.substr(0, 4), "404|");
  for (const Case& c : cases) {
    Fetched f = fetch(c.url, c.options);
    EXPECT_EQ(f.error, "") << c.name;
    EXPECT_EQ(refusal_shape(f), want) << c.name;
    expect_no_cors(f, c.name);
  }
  // The server keeps answering after all that.
  EXPECT_EQ(fetch(good).status, 200);
}

TEST_F(MediaServerTest, OnlyARowsOwnFileIsServed) {
  brindle_test::TempDir elsewhere{"brindle-media-elsewhere"};
  const fs::path outside = add_file(elsewhere / "calls" / "b_mic.ogg", "outside");
  // A recordings folder reached through a symbolic link (a linked home, say) plays.
  fs::create_directories(dir / "real-home" / "rec");
  fs::create_directory_symlink(dir / "real-home", dir / "home");
  const fs::path linked_dir = add_file(dir / "home" / "rec" / "c_mic.ogg", "linked folder");
  const fs::path odd = add_file(dir / "rec" / "Планёрка 50% #1?.ogg", "odd name");
  // Row paths that are not regular files, or whose last component is a link.
  const fs::path link_row = dir / "rec" / "d_mic.ogg";
  fs::create_symlink("/etc/passwd", link_row);
  add_row(link_row.string());
  const fs::path fifo = dir / "rec" / "e_mic.ogg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  add_row(fifo.string());
  const fs::path folder = dir / "rec" / "f_mic.ogg";
  fs::create_directories(folder);
  add_row(folder.string());
  add_row((dir / "rec" / "missing.ogg").string());

  const std::pair<fs::path, long> cases[] = {
      {outside, 200}, {linked_dir, 200}, {odd, 200},
      {link_row, 404}, {fifo, 404}, {folder, 404}, {dir / "rec" / "missing.ogg", 404},
      {dir / "real-home" / "rec" / "c_mic.ogg", 404},  // the same file by another spelling
  };
  for (const auto& [path, status] : cases) {
    Fetched f = get(path, with_timeout(5000));
    EXPECT_EQ(f.status, status) << path << " " << f.error;
    if (status == 200) {
      EXPECT_EQ(f.body, brindle_test::read_file(path)) << path;
    }
  }

  // An admitted file later replaced by a link to another file is refused from then on.
  brindle_test::write_file(dir / "rec" / "other.ogg", "other");
  fs::remove(odd);
  fs::create_symlink(dir / "rec" / "other.ogg", odd);
  EXPECT_EQ(get(odd).status, 404);
}

// Started before the store is open (before the window), it refuses everything until given one.
TEST_F(MediaServerTest, WithoutAStoreEverythingIsRefused) {
  const fs::path a = add_file(dir / "rec" / "a_mic.ogg", "first");
  auto early = MediaServer::start();
  ASSERT_TRUE(early) << early.error().format_chain();
  const std::string url = (*early)->url_for(a.string());
  EXPECT_EQ(fetch(url).status, 404);
  (*early)->attach_store(store);
  EXPECT_EQ(fetch(url).body, "first");
}

TEST_F(MediaServerTest, AnAdmittedPathDoesNotWaitForTheStore) {
  const fs::path a = add_file(dir / "rec" / "a_mic.ogg", "first");
  const fs::path b = add_file(dir / "rec" / "b_mic.ogg", "second");
  ASSERT_EQ(get(a).status, 200);
  {
    auto guard = store->lock();  // as a long write would hold it
    ASSERT_TRUE(guard);
    Fetched again = get(a, with_timeout(5000));
    EXPECT_EQ(again.status, 200) << again.error;
    EXPECT_EQ(again.body, "first");
    // A path not yet admitted needs the store and waits for it.
    EXPECT_EQ(get(b, with_timeout(300)).status, 0);
  }
  EXPECT_EQ(get(b).body, "second");
}

// Seconds until the server closes a kept-alive connection after one answer; negative on error.
double seconds_until_closed(int port, const std::string& target) {
  int fd = brindle_test::connect_loopback(port);
  if (fd < 0) return -1;
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return -1;
  std::string got;
  char buf[4096];
  auto answered = std::chrono::steady_clock::time_point();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      if (answered == std::chrono::steady_clock::time_point()) return -1;
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
    }
    got.append(buf, static_cast<std::size_t>(n));
    if (got.find("\r\n\r\n") != std::string::npos) answered = std::chrono::steady_clock::now();
  }
  ::close(fd);
  return -1;
}

TEST_F(MediaServerTest, IdleConnectionsCloseAfterTwoSeconds) {
  const fs::path a = add_file(dir / "rec" / "a_mic.ogg", "tiny");
  const std::string target = server->url_for(a.string()).substr(("http://127.0.0.1:" + std::to_string(server->port())).size());
  double served = seconds_until_closed(server->port(), target);
  // The library's default keeps an idle connection five seconds.
  EXPECT_GT(served, 1.5);
  EXPECT_LT(served, 4.5);
  double refused = seconds_until_closed(server->port(), "/nothing");
  EXPECT_GT(refused, 1.5);
  EXPECT_LT(refused, 4.5);
}

// The page's quick source switches open dozens of connections within a second or two, and
// leave them waiting out their idle time, each holding a worker. Neither their handshakes (the
// library's listen backlog is 5, and a dropped one costs a second) nor their workers may hold off
// a new element's request. Without either remedy this takes five seconds or more.
TEST_F(MediaServerTest, ManyLingeringConnectionsDoNotHoldOffANewRequest) {
  const fs::path a = add_file(dir / "rec" / "a_mic.ogg", "tiny");
  std::vector<int> idle;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    int fd = brindle_test::connect_loopback(server->port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  Fetched f = get(a, with_timeout(3000));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(f.status, 200) << f.error;
  EXPECT_LT(took, 3.0);
  for (int fd : idle) ::close(fd);
}

// A plain copy renamed over a screen file while it is being sent (as start-up does with a file
// left in fragments): that answer goes on with the old file's bytes to its end, never mixing the
// two layouts, the next request gets the new file whole, and nothing keeps the old one open.
TEST_F(MediaServerTest, AFileReplacedWhileItIsSentKeepsItsBytesForThatAnswer) {
  // Well beyond what the loopback's socket buffers hold, so most of it is read after the rename.
  const std::string before = pattern(24u << 20);
  std::string after = pattern((24u << 20) - 4093);
  for (char& c : after) c = static_cast<char>(~c);
  const fs::path video = add_file(dir / "rec" / "a_video.mp4", before);
  fs::path copy = video;
  copy += ".partial";
  brindle_test::write_file(copy, after);

  std::string got;
  bool replaced = false;
  FetchOptions o;
  o.timeout_ms = 60000;
  o.on_body = [&](const char* data, std::size_t n) {
    got.append(data, n);
    if (!replaced) {
      fs::rename(copy, video);
      replaced = true;
    }
  };
  Fetched sent = get(video, o);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(sent.status, 200) << sent.error;
  EXPECT_EQ(sent.header("content-length"), std::to_string(before.size()));
  EXPECT_EQ(got.size(), before.size());
  EXPECT_TRUE(got == before) << "the answer mixed the two files";

  Fetched fresh = get(video, with_timeout(60000));
  EXPECT_EQ(fresh.status, 200) << fresh.error;
  EXPECT_TRUE(fresh.body == after);
  FetchOptions tail = with_header("Range: bytes=-100");
  Fetched end = get(video, tail);
  EXPECT_EQ(end.header("content-range"), "bytes " + std::to_string(after.size() - 100) + "-" +
                                             std::to_string(after.size() - 1) + "/" + std::to_string(after.size()));
  EXPECT_TRUE(end.body == after.substr(after.size() - 100));

  // The old file's descriptor goes with its answer (the worker may still be closing it a moment).
  const std::string gone = video.string() + " (deleted)";
  auto old_open = [&] {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(entry.path(), ec) == fs::path(gone)) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (old_open() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(old_open()) << "a descriptor of the replaced file stays open";
}

TEST_F(MediaServerTest, A200MegabyteFileStreamsInFlatMemory) {
  constexpr std::uint64_t kSize = 200ull << 20;
  const fs::path big = dir / "rec" / "big_video.mp4";
  fs::create_directories(big.parent_path());
  {
    std::ofstream(big).close();
    fs::resize_file(big, kSize);  // sparse: no disk needed for the bytes
  }
  add_row(big.string());
  const long before = brindle_test::status_kib("VmRSS");
  long peak = before;
  std::uint64_t received = 0, next_sample = 0;
  FetchOptions o;
  o.timeout_ms = 120000;
  o.on_body = [&](const char*, std::size_t n) {
    received += n;
    if (received >= next_sample) {
      peak = std::max(peak, brindle_test::status_kib("VmRSS"));
      next_sample += 4 << 20;
    }
  };
  Fetched f = get(big, o);
  EXPECT_EQ(f.status, 200) << f.error;
  EXPECT_EQ(received, kSize);
  EXPECT_LT(peak - before, 32 * 1024) << "resident memory grew from " << before << " KiB to " << peak << " KiB";
}

}  // namespace
}  // namespace brindle::app
