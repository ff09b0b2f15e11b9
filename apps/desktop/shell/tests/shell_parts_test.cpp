// The shell's parts that need no display: the granted keys, download names, the event queue,
// the instance lock, the folders and the context.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <map>
#include <optional>
#include <set>

#include "brindle/shell/app_context.hpp"
#include "brindle/shell/app_dirs.hpp"
#include "brindle/shell/builtin_commands.hpp"
#include "brindle/shell/download_names.hpp"
#include "brindle/shell/instance_lock.hpp"
#include "brindle/shell/page_channel.hpp"
#include "brindle_test/temp_dir.hpp"

namespace brindle::app {
namespace {

// Pins the table that the page's built-in calls are checked against. The total, the count per
// family and the sample keys each catch a different slip, such as a doubled key or one moved to
// another family.
TEST(BuiltinCommands, NinetySixDistinctGrantedKeysByFamily) {
  auto keys = granted_builtin_keys();
  // A set drops duplicates, so its size reaches 96 only with that many different keys.
  std::set<std::string_view> unique(keys.begin(), keys.end());
  EXPECT_EQ(unique.size(), 96u);
  std::map<std::string, int> per_family;
  for (auto k : keys) {
    ASSERT_TRUE(k.starts_with("plugin:")) << k;
    // Takes the part between "plugin:" (7 characters) and the bar. In "plugin:window|close" the
    // bar is at 13, so 13 - 7 = 6 characters give "window".
    per_family[std::string(k.substr(7, k.find('|') - 7))]++;
  }
  std::map<std::string, int> want = {{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22}, {"path", 8},
                                     {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}, {"updater", 4}};
  // Comparing whole maps also fails on a family that is not expected at all.
  EXPECT_EQ(per_family, want);
  // The match is exact: "plugin:event|listen " with a trailing space is refused. A key without the
  // plugin prefix is NotBuiltin, which leaves it to the program's own commands, while an unknown
  // plugin key is NotAllowed.
  struct Case {
    const char* key;
    BuiltinKind kind;
  } cases[] = {
      {"plugin:event|listen", BuiltinKind::Event},          {"plugin:event|emit_to", BuiltinKind::Event},
      {"plugin:window|is_focused", BuiltinKind::Unavailable}, {"plugin:updater|check", BuiltinKind::Unavailable},
      {"plugin:window|close", BuiltinKind::NotAllowed},     {"plugin:window|set_size", BuiltinKind::NotAllowed},
      {"plugin:webview|create_webview", BuiltinKind::NotAllowed}, {"plugin:fs|read", BuiltinKind::NotAllowed},
      {"plugin:event|listen ", BuiltinKind::NotAllowed},    {"list_recordings", BuiltinKind::NotBuiltin},
  };
  for (auto& c : cases) EXPECT_EQ(classify_builtin(c.key), c.kind) << c.key;
  EXPECT_EQ(not_allowed_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(DownloadNames, LastComponentInTheFolderNeverOverwriting) {
  // Only the part after the last slash counts, so no suggestion can point outside the folder. When
  // that part is empty or "..", the name is "download"; a leading dot is kept.
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {{"Планёрка.txt", "Планёрка.txt"}, {"../x.txt", "x.txt"}, {"a/b/c.srt", "c.srt"}, {"", "download"},
               {"..", "download"}, {"dir/", "download"}, {"/etc/passwd", "passwd"}, {".hidden", ".hidden"}};
  for (auto& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;

  brindle_test::TempDir dir;
  EXPECT_EQ(unused_destination(dir.path(), "a.txt"), dir / "a.txt");
  brindle_test::write_file(dir / "a.txt", "1");
  // Numbering starts at 2, since the file without a number is the first, and the number goes
  // before the extension so that the type stays recognisable.
  EXPECT_EQ(unused_destination(dir.path(), "a.txt"), dir / "a (2).txt");
  brindle_test::write_file(dir / "a (2).txt", "2");
  EXPECT_EQ(unused_destination(dir.path(), "a.txt"), dir / "a (3).txt");
  brindle_test::write_file(dir / "download", "3");
  // Without an extension the number simply goes at the end.
  EXPECT_EQ(unused_destination(dir.path(), "download"), dir / "download (2)");
  // A dangling link counts as taken: saving through it would write elsewhere.
  std::filesystem::create_symlink(dir / "nowhere", dir / "b.txt");
  // An existence check that follows links would report b.txt as free, because its target does not
  // exist.
  EXPECT_EQ(unused_destination(dir.path(), "b.txt"), dir / "b (2).txt");
}

TEST(EventQueue, PreviewAndMeterKeepTheNewestOthersAll) {
  EventQueue q;
  // True tells the caller to schedule a drain. Only a push into an empty queue gives it, so a
  // burst of events causes one wake-up.
  EXPECT_TRUE(q.push("video-preview", "1"));
  EXPECT_FALSE(q.push("analysis-progress", "a1"));
  EXPECT_FALSE(q.push("mic-level", "m1"));
  // Takes the place of the waiting preview instead of joining the end. That is why "2" comes out
  // ahead of "a1", though it was pushed later.
  EXPECT_FALSE(q.push("video-preview", "2"));
  EXPECT_FALSE(q.push("analysis-progress", "a2"));
  EXPECT_FALSE(q.push("mic-level", "m2"));
  EXPECT_FALSE(q.push("analysis-done", "d"));
  auto got = q.drain();
  std::vector<std::pair<std::string, std::string>> flat;
  for (auto& e : got) flat.emplace_back(e.name, e.payload_json);
  std::vector<std::pair<std::string, std::string>> want = {
      {"video-preview", "2"}, {"analysis-progress", "a1"}, {"mic-level", "m2"}, {"analysis-progress", "a2"}, {"analysis-done", "d"}};
  EXPECT_EQ(flat, want);
  // drain hands over everything and leaves the queue empty.
  EXPECT_TRUE(q.drain().empty());
  EXPECT_TRUE(q.push("mic-level", "m3"));  // drained: the next push schedules again
}

// take has three outcomes: an empty outer result for a failure, an empty inner one when somebody
// else holds the lock, and a lock.
TEST(InstanceLock, HeldOnceAcrossProcessesAndReleasedWithItsHolder) {
  brindle_test::TempDir dir;
  auto first = InstanceLock::take(dir.path());
  ASSERT_TRUE(first && *first);
  // Programs started by the shell must not inherit the descriptor, or the lock could outlive the
  // shell for as long as they run.
  EXPECT_TRUE(fcntl((*first)->fd(), F_GETFD) & FD_CLOEXEC);
  pid_t child = fork();
  if (child == 0) {
    auto other = InstanceLock::take(dir.path());
    // Exit code 0 means that the attempt worked but found the lock held. _exit skips the exit
    // handlers and destructors that the child copied from the test program.
    _exit(other && !*other ? 0 : 1);
  }
  int st = 0;
  // Waiting also makes sure that the child's inherited copy of the descriptor is closed before the
  // lock is released below.
  waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "a second process took the held lock";
  first->reset();
  auto again = InstanceLock::take(dir.path());
  ASSERT_TRUE(again && *again);
  // A missing folder is a failure, not a held lock, so the outer result is empty.
  EXPECT_FALSE(InstanceLock::take(dir.path() / "missing"));
}

TEST(AppDirs, XdgFoldersWhenAbsoluteElseHome) {
  brindle_test::TempDir dir;
  // The environment belongs to the whole process, so the old values are put back for the tests
  // that follow. The optional keeps a variable that was unset apart from one set to an empty
  // string.
  struct Env {
    const char* name;
    std::optional<std::string> old;
  } saved[] = {{"XDG_DATA_HOME", {}}, {"XDG_CACHE_HOME", {}}, {"XDG_RUNTIME_DIR", {}}, {"HOME", {}}};
  for (auto& e : saved)
    if (const char* v = getenv(e.name)) e.old = v;
  setenv("HOME", dir.path().c_str(), 1);
  // A relative path is ignored, so the data folder falls back to .local/share under HOME.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  setenv("XDG_CACHE_HOME", (dir / "c").c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(*app_data_dir(), dir / ".local/share/ru.brindle.desktop");
  EXPECT_EQ(*app_cache_dir(), dir / "c/ru.brindle.desktop");
  // Without a runtime folder the cache folder serves, the same choice that decides where the
  // instance lock lies.
  EXPECT_EQ(*app_runtime_dir(), dir / "c/ru.brindle.desktop");
  setenv("XDG_DATA_HOME", (dir / "d").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "r").c_str(), 1);
  EXPECT_EQ(*app_data_dir(), dir / "d/ru.brindle.desktop");
  EXPECT_EQ(*app_runtime_dir(), dir / "r/ru.brindle.desktop");
  // The test never made "r", so the call itself must have created it along with the folder inside.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "r/ru.brindle.desktop"));
  for (auto& e : saved) {
    if (e.old) setenv(e.name, e.old->c_str(), 1);
    else unsetenv(e.name);
  }
}

TEST(AppContext, CompiledInConfiguration) {
  // Built from the compiled-in files, so these values need no file on disk and change only with
  // the program itself.
  AppContext c = generate_context(compiled_web_files());
  EXPECT_EQ(c.product_name, "Parlevo");
  EXPECT_EQ(c.version, "0.1.13");
  EXPECT_EQ(c.identifier, "ru.brindle.desktop");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Parlevo");
  EXPECT_EQ(c.window.width, 1280);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_EQ(c.package.name, "Parlevo");
  EXPECT_EQ(c.package.crate_name, "brindle-desktop");
  // The last number of "0.1.13", parsed out of the version text.
  EXPECT_EQ(c.package.version.patch, 13u);
  // At four bytes per pixel this is 256 pixels.
  EXPECT_EQ(c.icon_rgba.size(), 1024u);
  EXPECT_EQ(c.dev_url, "http://localhost:1420/");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  // Only the scheme and the file name are pinned, so the host may change without touching this
  // test.
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/latest.json"));
  // The order counts: the script that mentions __BRINDLE__ comes first and the one for the updater
  // second.
  ASSERT_EQ(c.global_scripts.size(), 2u);
  EXPECT_NE(c.global_scripts[0].find("__BRINDLE__"), std::string::npos);
  EXPECT_NE(c.global_scripts[1].find("updater"), std::string::npos);
  // The media base reaches the page only as a JSON string literal.
  EXPECT_NE(global_object_script("http://127.0.0.1:5/\"x").find("(\"http://127.0.0.1:5/\\\"x\");"), std::string::npos);
}

}  // namespace
}  // namespace brindle::app
