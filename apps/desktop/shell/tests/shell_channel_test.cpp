// The page channel in the real window: calls and replies, events, the shell's own commands, the
// view's policies and downloads.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "brindle/shell/builtin_commands.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/https_handler.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "shell_process.hpp"

namespace brindle_test {
namespace {

using nlohmann::json;

// Each test gets a fresh shell process with its own folder, and talks to it through eval, which
// runs a script in the page, and through marks, which the process reports as it works. dir_ is
// declared first and so is destroyed last, after the process object that uses the folder.
class ShellChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    BRINDLE_REQUIRE_X11();
    shell_ = ShellProcess::start({.root = dir_.path()});
    ASSERT_TRUE(shell_);
    // Scripts need the loaded page, so no test body starts before this mark.
    ASSERT_TRUE(shell_->wait_mark("page-loaded")) << shell_->stderr_text();
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed or skipped, and then there may be no process.
    if (!shell_) return;
    ::kill(shell_->pid(), SIGTERM);
    // Every test of this fixture thereby also checks that the shell ends with 0 on SIGTERM after
    // what the test did to it.
    EXPECT_EQ(shell_->wait_exit(), 0) << shell_->stderr_text();
  }
  TempDir dir_{"brindle-shell"};
  std::unique_ptr<ShellProcess> shell_;
};

TEST_F(ShellChannel, CallsAndTheirAnswers) {
  // The body is the inside of an async function, so it may use await and return; the returned
  // value comes back as JSON and is compared with expected. The thousand-call case counts replies
  // whose echoed i equals their place in the list, so a single swapped answer would give less than
  // 1000.
  struct Case {
    const char* what;
    const char* body;
    json expected;
  } cases[] = {
      {"the object's members", "return Object.keys(window.__BRINDLE__)", json{"core", "event", "updater"}},
      {"a result", "return await window.__BRINDLE__.core.invoke('app_version')", "0.1.13"},
      {"an unknown command is a plain-string rejection",
       "try { await window.__BRINDLE__.core.invoke('nope'); } catch (e) { return [typeof e, e]; }",
       json{"string", "command nope not found"}},
      {"a failure's text unchanged",
       "try { await window.__BRINDLE__.core.invoke('test_fail', {text: 'already recording'}); } catch (e) { return e; }",
       "already recording"},
      {"a reply from another thread",
       "return (await window.__BRINDLE__.core.invoke('test_pool', {ms: 20})).from", "pool"},
      {"a call dropped unanswered",
       "try { await window.__BRINDLE__.core.invoke('test_drop'); } catch (e) { return e; }",
       "the native side dropped the call"},
      {"a 5 MB reply", "return (await window.__BRINDLE__.core.invoke('test_big', {bytes: 5000000})).length", 5000000},
      {"quotes, </script> and U+2028 unchanged",
       "const t = 'q\"\\'</script>\\u2028\\u2029\\\\x'; return (await window.__BRINDLE__.core.invoke('test_echo', {t})).t === t",
       true},
      {"a thousand calls in flight",
       "const ps = []; for (let i = 0; i < 1000; i++) ps.push(window.__BRINDLE__.core.invoke('test_pool', {i}));"
       "const r = await Promise.all(ps); return r.filter((x, i) => x.args.i === i).length",
       1000},
      {"no arguments means an empty object", "return await window.__BRINDLE__.core.invoke('test_echo')", json::object()},
  };
  // The cases share one page and run in order, so a failed or dropped call must also leave the
  // channel usable for the next one.
  for (const auto& c : cases) EXPECT_EQ(shell_->eval(c.body), c.expected) << c.what;
}

// Each body breaks the {name: string, args: object} form in one way: no object at all, a number as
// the name, or args that are an array, null, absent or a string. Most go straight to postMessage,
// past the checks that invoke might make; the last goes through invoke.
TEST_F(ShellChannel, MalformedMessagesAreRejectedUndispatched) {
  const char* bodies[] = {
      "return window.webkit.messageHandlers.brindle.postMessage('app_version')",
      "return window.webkit.messageHandlers.brindle.postMessage({name: 5, args: {}})",
      "return window.webkit.messageHandlers.brindle.postMessage({name: 'test_echo', args: [1]})",
      "return window.webkit.messageHandlers.brindle.postMessage({name: 'test_echo', args: null})",
      "return window.webkit.messageHandlers.brindle.postMessage({name: 'test_echo'})",
      "return await window.__BRINDLE__.core.invoke('test_echo', 'x')",
  };
  for (const char* b : bodies) {
    // Both outcomes are turned into a pair, so the test can tell a promise that resolved with
    // error text from one that rejected.
    json r = shell_->eval(std::string("try { const r = await (async () => { ") + b + " })(); return ['resolved', r]; } catch (e) { return ['rejected', String(e)]; }");
    ASSERT_TRUE(r.is_array()) << b;
    if (r[0] == "resolved") {
      // A raw postMessage that resolves carries the error text behind a leading "e"; a rejection
      // carries the text alone. Either way the message is the same.
      EXPECT_EQ(r[1], "einvalid page message: expected {name: string, args: object}") << b;
    } else {
      EXPECT_EQ(r[1], "invalid page message: expected {name: string, args: object}") << b;
    }
  }
  // An error text alone would not prove that the command stayed untouched, so the marks must show
  // that test_echo was never called.
  EXPECT_EQ(shell_->mark_count("call:test_echo"), 0);
}

TEST_F(ShellChannel, BuiltinKeysFollowTheGrants) {
  json keys = json::array();
  // The keys come from the program's own table, so the test follows a change of the grants by
  // itself. Only the total at the end must be adjusted by hand.
  for (auto k : brindle::app::granted_builtin_keys()) keys.push_back(std::string(k));
  std::string body = "const keys = " + keys.dump() + ";"
      "const out = {};"
      "for (const k of keys.concat(['plugin:window|close', 'plugin:window|set_size', 'plugin:webview|create_webview',"
      "  'plugin:fs|read_file', 'plugin:window|show'])) {"
      "  try { out[k] = ['ok', await window.__BRINDLE__.core.invoke(k, {event: 'x', payload: 1})]; }"
      "  catch (e) { out[k] = ['err', e]; } }"
      "return out;";
  json out = shell_->eval(body);
  for (auto& [key, r] : out.items()) {
    // Three answers are possible: a key outside the grants is refused by name, a granted event
    // command works, and any other granted key reports that the platform lacks it.
    bool granted = brindle::app::classify_builtin(key) != brindle::app::BuiltinKind::NotAllowed;
    if (!granted) {
      EXPECT_EQ(r, json({"err", "Command " + key + " not allowed by ACL"})) << key;
    } else if (key.starts_with("plugin:event|")) {
      // Only the status is compared, since the event commands need not return the same value.
      EXPECT_EQ(r[0], "ok") << key << " " << r.dump();
    } else {
      EXPECT_EQ(r, json({"err", "not available on this platform"})) << key;
    }
  }
  // The 96 granted keys plus the five added in the script. Results are stored by key, so an added
  // key that was already granted would bring the count below 101.
  EXPECT_EQ(out.size(), 101u);
}

TEST_F(ShellChannel, EventsFromFourThreadsArriveInOrderPerThread) {
  // Four threads with 250 events each make 1000. The page polls up to 500 times with 10 ms pauses,
  // since the events may still be arriving after the command has answered. Calling un twice checks
  // that a second unsubscribe does no harm.
  json r = shell_->eval(
      "const got = []; const un = await window.__BRINDLE__.event.listen('analysis-progress', e => got.push(e.payload));"
      "await window.__BRINDLE__.core.invoke('test_emit', {threads: 4, count: 250, names: ['analysis-progress']});"
      "for (let i = 0; i < 500 && got.length < 1000; i++) await new Promise(r => setTimeout(r, 10));"
      "un(); un(); return got;");
  ASSERT_EQ(r.size(), 1000u);
  // Order is promised only within a thread, so each thread has its own expected number and the
  // threads may interleave freely.
  int next[4] = {0, 0, 0, 0};
  for (auto& p : r) {
    int t = p["thread"];
    EXPECT_EQ(p["seq"], next[t]) << "thread " << t;
    // Taken from the number received rather than counted up, so one gap fails once: 0, 1, 3, 4
    // fails at 3 and passes again at 4.
    next[t] = int(p["seq"]) + 1;
  }
  // Unsubscribed: nothing more arrives.
  EXPECT_EQ(shell_->eval(
      "let n = 0; const un = await window.__BRINDLE__.event.listen('analysis-done', () => n++); un();"
      "await window.__BRINDLE__.core.invoke('test_emit', {names: ['analysis-done']});"
      "await new Promise(r => setTimeout(r, 200)); return n;"), 0);
}

TEST_F(ShellChannel, BusyLoopKeepsNewestPreviewAndMeterAndEveryAnalysisEvent) {
  // The script waits for the fiftieth analysis event and then 100 ms more, so that a surplus
  // preview or meter event would still be caught in the lists.
  json r = shell_->eval(
      "const got = {}; const uns = [];"
      "for (const n of ['video-preview', 'mic-level', 'analysis-progress'])"
      "  uns.push(await window.__BRINDLE__.event.listen(n, e => (got[n] = got[n] || []).push(e.payload.seq)));"
      "await window.__BRINDLE__.core.invoke('test_block', {ms: 1000, count: 50});"
      "for (let i = 0; i < 300 && (got['analysis-progress'] || []).length < 50; i++) await new Promise(r => setTimeout(r, 10));"
      "await new Promise(r => setTimeout(r, 100)); uns.forEach(u => u()); return got;");
  // Fifty events numbered 0 to 49 leave a list of one, the newest, because the waiting one is
  // replaced while the loop is blocked.
  EXPECT_EQ(r["video-preview"], json({49}));
  EXPECT_EQ(r["mic-level"], json({49}));
  json all = json::array();
  for (int i = 0; i < 50; ++i) all.push_back(i);
  // These must all arrive, in order, despite the same blocked loop.
  EXPECT_EQ(r["analysis-progress"], all);
}

TEST_F(ShellChannel, NavigationStaysOnThePage) {
  // Script navigations away are refused; the page stays.
  for (const char* target : {"file:///etc/hostname", "https://example.invalid/", "http://127.0.0.1:9/"}) {
    // The 300 ms pause is inside the page's script, so a navigation has time to begin before the
    // address is read in the next eval.
    shell_->eval(std::string("location.href = '") + target + "'; await new Promise(r => setTimeout(r, 300)); return 0;");
    EXPECT_EQ(shell_->eval("return location.href"), "brindle://app/index.html") << target;
  }
  // Target links: https goes to the opener; javascript:, file: and http: never.
  shell_->eval(
      "for (const href of ['javascript:alert(1)', 'file:///etc/hostname', 'http://example.invalid/x', 'https://example.invalid/ok']) {"
      "  const a = document.createElement('a'); a.href = href; a.target = '_blank'; document.body.appendChild(a); a.click(); a.remove(); }"
      "window.open('https://example.invalid/opened'); return 0;");
  // Waiting for the allowed links comes before looking at the marks. They are opened after the
  // refused ones, so an absent mark is not simply one that is late.
  EXPECT_TRUE(shell_->wait_mark("open-https:https://example.invalid/ok", std::chrono::seconds(10)));
  EXPECT_TRUE(shell_->wait_mark("open-https:https://example.invalid/opened", std::chrono::seconds(10)));
  for (auto& m : shell_->marks()) {
    if (m.starts_with("open-https:")) {
      EXPECT_TRUE(m.starts_with("open-https:https://")) << m;
    }
  }
  EXPECT_EQ(shell_->eval("return location.href"), "brindle://app/index.html");
}

TEST_F(ShellChannel, PermissionRequestsAreDenied) {
  json media = shell_->eval(
      "try { await navigator.mediaDevices.getUserMedia({audio: true}); return 'granted'; } catch (e) { return e.name; }");
  // The error's name is left open; the rule is only that no stream was granted.
  EXPECT_NE(media, "granted");
  json geo = shell_->eval(
      "return await new Promise(r => navigator.geolocation.getCurrentPosition(() => r('granted'), e => r(e.code), {timeout: 5000}))");
  // The exact code matters: 2 (no position) or 3 (the 5-second time-out) would mean that the
  // request failed for another reason than a denial.
  EXPECT_EQ(geo, 1);  // PERMISSION_DENIED
  // Browsers offer these interfaces only to secure contexts, so this shows the refusals above came
  // from the permission and not from the kind of page.
  EXPECT_EQ(shell_->eval("return window.isSecureContext"), true);
}

TEST(ShellLinks, OnlyAnHttpsTargetLinkReachesTheSystemsBrowser) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  HttpsTestHandler browser(dir.path() / "browser");
  ShellStart how{.root = dir.path(), .env = {{"BRINDLE_TESTHOST_REAL_OPENER", "1"}}};
  for (const auto& entry : browser.environment()) {
    // Split at the first "=", because a value may contain more of them.
    auto eq = entry.find('=');
    how.env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  auto shell = ShellProcess::start(how);
  ASSERT_TRUE(shell->wait_mark("page-loaded")) << shell->stderr_text();
  const std::string click =
      "const a = document.createElement('a'); a.href = HREF; a.target = '_blank'; document.body.appendChild(a);"
      "a.click(); a.remove(); return 0;";
  for (const char* href : {"javascript:alert(1)", "file:///etc/hostname", "http://example.invalid/x"}) {
    std::string body = click;
    // The address goes in as a JSON string, which is also a JavaScript literal, so its quotes and
    // escapes need no care here.
    body.replace(body.find("HREF"), 4, json(href).dump());
    shell->eval(body);
  }
  // One wait after all three clicks covers them together, and it must come before the https click,
  // whose address would otherwise end it.
  EXPECT_FALSE(browser.wait_for_url(std::chrono::milliseconds(1500))) << "a link other than https reached the browser";
  std::string body = click;
  body.replace(body.find("HREF"), 4, json("https://example.invalid/ok?a=1&b=%D0%B0").dump());
  shell->eval(body);
  // The query's "&" and its percent escapes must arrive untouched, neither split by a shell nor
  // encoded a second time. A time-out compares as an empty string.
  EXPECT_EQ(browser.wait_for_url(std::chrono::seconds(20)).value_or(""), "https://example.invalid/ok?a=1&b=%D0%B0") << shell->stderr_text();
  EXPECT_EQ(shell->eval("return location.href"), "brindle://app/index.html");
  ::kill(shell->pid(), SIGTERM);
  EXPECT_EQ(shell->wait_exit(), 0);
}

// Two runs: one with the media server, whose base is used to build the expected addresses, and one
// started without it.
TEST(ShellMediaAddress, ConvertFileSrcGivesTheServersFormOrThrowsWithoutIt) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  auto shell = ShellProcess::start({.root = dir.path()});
  ASSERT_TRUE(shell->wait_mark("page-loaded"));
  // The running media server's base: its loopback port and a token of 64 hex digits.
  std::string base = shell->eval("return window.__BRINDLE__.core.convertFileSrc('/')");
  // The base ends with a slash and stands for the root path. The expected addresses therefore
  // append each path without its first slash, so "/tmp/x" would become base + "tmp/x".
  ASSERT_TRUE(std::regex_match(base, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{64}/"))) << base;
  // Paths are escaped byte by byte in UTF-8, so "П" becomes %D0%9F. Slashes and the marks - _ . ~
  // stay, while a space and ? # % & + are escaped, as they would otherwise change the meaning of
  // the address.
  struct Case {
    const char* path;
    std::string address;
  } cases[] = {
      {"/home/u/a b.ogg", base + "home/u/a%20b.ogg"},
      {"/tmp/Планёрка/mic.ogg", base + "tmp/%D0%9F%D0%BB%D0%B0%D0%BD%D1%91%D1%80%D0%BA%D0%B0/mic.ogg"},
      {"/x/a-b_c.d~e?#%&+.mp4", base + "x/a-b_c.d~e%3F%23%25%26%2B.mp4"},
  };
  for (auto& c : cases)
    EXPECT_EQ(shell->eval(std::string("return window.__BRINDLE__.core.convertFileSrc(") + json(c.path).dump() + ")"), c.address) << c.path;
  ::kill(shell->pid(), SIGTERM);
  EXPECT_EQ(shell->wait_exit(), 0);

  TempDir dir2("brindle-shell");
  // A folder of its own keeps this start independent of anything the first one left behind.
  auto bare = ShellProcess::start({.root = dir2.path(), .env = {{"BRINDLE_TESTHOST_NO_MEDIA", "1"}}});
  ASSERT_TRUE(bare->wait_mark("page-loaded"));
  // The call throws at once instead of returning a promise, hence no await. The 'no error' text
  // makes a missing throw fail the comparison.
  EXPECT_EQ(bare->eval("try { window.__BRINDLE__.core.convertFileSrc('/a.ogg'); return 'no error'; } catch (e) { return e.message; }"),
            "the media server is not running");
  ::kill(bare->pid(), SIGTERM);
  EXPECT_EQ(bare->wait_exit(), 0);
}

TEST(ShellDownloads, SavedUnderThePagesNameWithoutOverwriting) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  // The folder's localised name is told only by user-dirs.dirs below, so a file that lands here
  // shows that this setting was followed. Both exist before the shell starts.
  auto downloads = dir.path() / "home/Загрузки";
  std::filesystem::create_directories(downloads);
  std::filesystem::create_directories(dir.path() / "config");
  write_file(dir.path() / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  auto shell = ShellProcess::start({.root = dir.path()});
  ASSERT_TRUE(shell->wait_mark("page-loaded"));
  // The order of the cases matters: the third repeats the first one's name with other content and
  // must become "(2)". A name with a parent folder keeps its last part, and an empty name becomes
  // "download".
  struct Case {
    const char* name;
    const char* content;
    const char* saved_as;
  } cases[] = {
      {"Планёрка.txt", "первый", "Планёрка.txt"},
      {"Созвон с Анной.txt", "с Анной", "Созвон с Анной.txt"},
      {"Планёрка.txt", "второй", "Планёрка (2).txt"},
      {"../x.txt", "x", "x.txt"},
      {"", "nameless", "download"},
  };
  for (const auto& c : cases) {
    // Built as JSON so that names and contents of any script enter the page as one literal.
    json body = {{"name", c.name}, {"content", c.content}};
    shell->eval("const c = " + body.dump() + ";"
                "const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob([c.content]));"
                "a.setAttribute('download', c.name); a.click(); return 0;");
    // A save finishes after the click has returned, so the file is polled, and comparing the
    // content passes over a half-written one. Waiting here also makes sure the first file is in
    // place before its name is used again.
    EXPECT_TRUE(eventually([&] { return read_file(downloads / c.saved_as) == c.content; }, std::chrono::seconds(15)))
        << c.saved_as << "\n" << shell->stderr_text();
  }
  // This is where "../x.txt" would have landed if it had been resolved against the download
  // folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home/x.txt"));
  ::kill(shell->pid(), SIGTERM);
  EXPECT_EQ(shell->wait_exit(), 0);
}

}  // namespace
}  // namespace brindle_test
