/*
 * Checks which file or folder is revealed for a recording, and how the desktop revealer reaches a
 * file manager. The first tests use a revealer that merely notes its calls, with database rows
 * whose files are removed step by step. The later ones start this same test binary again as a
 * child with a fresh environment, so that its requests reach a private bus with a fake file
 * manager, or a script that logs its argument. The child prints its outcome on marked lines; the
 * parent parses them and compares what the fake or the log recorded.
 */
#include "brindle/app/reveal.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brindle/storage/recordings.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/private_bus.hpp"
#include "state_fixture.hpp"

namespace brindle::app {
namespace {

namespace fs = std::filesystem;

// Gives success and failure one comparable form; the child process also prints its result this
// way.
std::string text(const Status& s) { return s ? "ok" : s.error().format_chain(); }

// Records what it was asked to show.
struct RecordingRevealer final : FileRevealer {
  // Files shown and folders opened are kept apart, because the tests check when one gives way to
  // the other.
  std::vector<std::string> shown, opened;
  Status show_file(const fs::path& file) override {
    shown.push_back(file.string());
    return {};
  }
  Status open_folder(const fs::path& folder) override {
    opened.push_back(folder.string());
    return {};
  }
};

struct Reveal : state_test::StateFixture {
  std::shared_ptr<AppState> state = start();
  // Adds a row and finalizes it at once. Nothing is created on disk: a test writes the file itself
  // or leaves it out, and may pass "" or "/" as the path.
  std::int64_t add_row(const std::string& mic) {
    storage::NewRecording row{"2026-12-26T10:00:00Z", std::nullopt, std::nullopt, "cloud", mic, mic + ".sys", "none", false};
    auto id = storage::create_recording(*state->storage, row);
    EXPECT_TRUE(id);
    EXPECT_TRUE(storage::finalize_recording(*state->storage, *id, 1000));
    return *id;
  }
};

// Removing the files one by one walks through the fallbacks. With both present, each call shows
// the deliverable. Without it, the recording call shows the track, but the deliverable call skips
// the track and opens the folder. With the track gone too, the recording call opens the folder as
// well. That makes three files shown and two folders opened.
TEST_F(Reveal, TheDeliverableThenTheTrackThenTheFolderThatHeldThem) {
  ASSERT_TRUE(state);
  const fs::path mic = dir / "a_mic.ogg", deliverable = dir / "a.mp4";
  brindle_test::write_file(mic, "ogg");
  brindle_test::write_file(deliverable, "mp4");
  const auto id = add_row(mic.string());
  ASSERT_TRUE(storage::set_deliverable_path(*state->storage, id, deliverable.string()));

  RecordingRevealer r;
  EXPECT_TRUE(reveal_recording_file(*state, id, r));
  EXPECT_TRUE(reveal_deliverable_file(*state, id, r));
  fs::remove(deliverable);
  EXPECT_TRUE(reveal_recording_file(*state, id, r));
  EXPECT_TRUE(reveal_deliverable_file(*state, id, r));
  fs::remove(mic);
  EXPECT_TRUE(reveal_recording_file(*state, id, r));
  EXPECT_EQ(r.shown, (std::vector<std::string>{deliverable.string(), deliverable.string(), mic.string()}));
  EXPECT_EQ(r.opened, (std::vector<std::string>{dir.path().string(), dir.path().string()}));
}

TEST_F(Reveal, RowsThatCannotBeShown) {
  ASSERT_TRUE(state);
  RecordingRevealer r;
  EXPECT_EQ(text(reveal_recording_file(*state, 404, r)), "запись 404 не найдена");
  EXPECT_EQ(text(reveal_deliverable_file(*state, 404, r)), "запись 404 не найдена");
  // This row has no deliverable path at all, which is an error; a path whose file has vanished
  // opens the folder instead, as in the test above.
  const auto plain = add_row((dir / "gone_mic.ogg").string());
  EXPECT_EQ(text(reveal_deliverable_file(*state, plain, r)), "для записи " + std::to_string(plain) + " ещё нет готового файла");
  // A target that cannot be looked at and has no folder.
  const auto empty = add_row("");
  EXPECT_EQ(text(reveal_recording_file(*state, empty, r)), "некорректный путь записи");
  // An empty path still counts as one that was set, so the answer changes from "not ready yet" to
  // "malformed path".
  ASSERT_TRUE(storage::set_deliverable_path(*state->storage, empty, ""));
  EXPECT_EQ(text(reveal_deliverable_file(*state, empty, r)), "некорректный путь deliverable");
  // "/" can always be looked at, so it is shown.
  const auto root = add_row("/");
  EXPECT_TRUE(reveal_recording_file(*state, root, r));
  EXPECT_EQ(r.shown, std::vector<std::string>{"/"});
  EXPECT_TRUE(r.opened.empty());
}

// The desktop revealer runs in a process of its own per case, so that GIO reads the case's
// folders and bus afresh. Its result, and any zombie children it left, go to standard output.
TEST(DesktopRevealerHelper, DISABLED_Run) {
  // The DISABLED_ prefix keeps this helper out of normal runs. DesktopRevealer::run asks for it by
  // name and hands over its input in these variables.
  const char* mode = std::getenv("BRINDLE_REVEAL_MODE");
  const char* target = std::getenv("BRINDLE_REVEAL_PATH");
  const char* log = std::getenv("BRINDLE_REVEAL_LOG");
  ASSERT_TRUE(mode && target && log);
  auto revealer = desktop_revealer();
  Status result = std::string(mode) == "show" ? revealer->show_file(target) : revealer->open_folder(target);
  // The handler may write its log after the call has returned. The wait is requested only where a
  // handler is installed, since without one the log never comes and the full 5 seconds would pass.
  if (result && std::getenv("BRINDLE_REVEAL_WAIT")) brindle_test::eventually([&] { return fs::exists(log); }, std::chrono::seconds(5));
  // Leaves time for a child that has just exited to be reaped before the zombies are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes, and processes that ended meanwhile, have no stat
    // line to read.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold blanks or ")", so the fields are
    // read from after the last one. For "12 (a) b) Z 7" this gives state Z and parent 7.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state_char = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state_char, &ppid) == 2 && ppid == ::getpid() &&
        state_char == 'Z') {
      ++zombies;
    }
  }
  // The parent finds these lines by their prefixes among the output that gtest writes to the same
  // stream.
  std::printf("REVEAL-RESULT:%s\nREVEAL-ZOMBIES:%d\n", text(result).c_str(), zombies);
  std::fflush(stdout);
}

// A file manager on the test's own bus that records the items it is asked to show.
class FakeFileManager {
 public:
  // Method calls are served by a main loop, which needs a thread of its own. The constructor waits
  // up to 10 seconds for ready_, so that a test does not send its request before the object and
  // the name are in place.
  explicit FakeFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    brindle_test::eventually([&] { return ready_.load(); }, std::chrono::seconds(10));
  }
  ~FakeFileManager() {
    // Quit from inside the loop's own context, so a quit cannot come before the loop runs.
    if (loop_) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    // The thread works on members of this object, so it has to end before they are destroyed.
    thread_.join();
  }
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;
  bool ready() const { return ready_; }
  // Hands out a copy made under the lock, because the bus thread may append while the test reads.
  std::vector<std::string> uris() {
    std::lock_guard lock(mutex_);
    return uris_;
  }

 private:
  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    context_ = context;
    // GDBus delivers the calls for an object to the context that was the thread's default when the
    // object was registered, so this has to come before the registration. Otherwise the loop below
    // would never see them.
    g_main_context_push_thread_default(context);
    // A message bus needs both flags: one for authenticating as a client, the other for the Hello
    // call that gives the connection its unique name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus) {
      static const char* xml =
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
          "</method></interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
             GDBusMethodInvocation* call, gpointer self) {
            GVariantIter* items = nullptr;
            const gchar* startup = nullptr;
            // "as" yields an iterator that must be freed, while "&s" only borrows the text from
            // params. The URIs read below are borrowed as well and stay valid because uris_ stores
            // copies.
            g_variant_get(params, "(as&s)", &items, &startup);
            const gchar* uri = nullptr;
            auto* fm = static_cast<FakeFileManager*>(self);
            while (g_variant_iter_next(items, "&s", &uri)) {
              std::lock_guard lock(fm->mutex_);
              fm->uris_.push_back(uri);
            }
            g_variant_iter_free(items);
            // ShowItems has no out arguments, so an empty reply completes the call and releases a
            // caller that waits for it.
            g_dbus_method_invocation_return_value(call, nullptr);
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // The name is requested after the object is registered, so a call sent to the name finds the
      // object there.
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      loop_ = g_main_loop_new(context, FALSE);
      // Stored after loop_ is set: a thread that reads true from this atomic also sees the
      // finished loop_ and context_.
      ready_ = reply != nullptr;
      // Blocks until the destructor quits the loop; the clean-up below then runs on this same
      // thread.
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_dbus_node_info_unref(info);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    } else {
      loop_ = nullptr;
      ready_ = true;
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  std::atomic<bool> ready_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> uris_;
};

// Runs the real revealer in a child whose home, data and config folders lie under `dir`, so the
// handlers and defaults of the user's own desktop play no part.
struct DesktopRevealer : ::testing::Test {
  brindle_test::TempDir dir{"brindle-reveal"};
  fs::path log = dir / "handler.log";

  // A handler of folders that records the URI it was started with.
  void install_folder_handler() {
    fs::create_directories(dir / "data" / "applications");
    const fs::path script = dir / "handler.sh";
    // Each start appends one line with the first argument only, so the log shows both how often
    // the handler ran and whether a path with blanks arrived in one piece.
    brindle_test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    // The desktop entry offers the script as a handler of folders, and mimeapps.list below makes
    // it the default. Their places match the XDG_DATA_HOME and XDG_CONFIG_HOME that run() sets.
    brindle_test::write_file(dir / "data" / "applications" / "brindle-test-folder.desktop",
                             "[Desktop Entry]\nType=Application\nName=Folder recorder\nExec=" + script.string() +
                                 " %u\nMimeType=inode/directory;\n");
    fs::create_directories(dir / "config");
    brindle_test::write_file(dir / "config" / "mimeapps.list",
                             "[Default Applications]\ninode/directory=brindle-test-folder.desktop\n");
  }

  struct Outcome {
    std::string result;
    // Stays -1 when the child printed no count, so a check for 0 cannot pass on a child that died
    // early.
    int zombies = -1;
  };
  Outcome run(const std::string& mode, const fs::path& target, const std::string& bus_address, bool handler = false) {
    char self[4096] = {};
    // readlink writes no terminator; asking for one byte less than the zeroed buffer keeps a final
    // zero in place.
    EXPECT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "dirs");
    // A fresh environment, but the sanitizers' options carry over.
    std::string sanitizers;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) sanitizers += std::string(name) + "='" + value + "' ";
    }
    // The target is not pasted into the command. The shell expands it from a variable inside
    // double quotes and does not parse the outcome again, so quotes or "$(touch x)" in a name
    // reach the child unchanged.
    const std::string env = "env -i " + sanitizers + "PATH=/usr/bin:/bin HOME='" + dir.path().string() + "' DBUS_SESSION_BUS_ADDRESS='" +
                            bus_address + "' XDG_DATA_HOME='" + (dir / "data").string() + "' XDG_CONFIG_HOME='" +
                            (dir / "config").string() + "' XDG_DATA_DIRS='" + (dir / "dirs").string() +
                            "' BRINDLE_REVEAL_MODE=" + mode + " BRINDLE_REVEAL_PATH=\"$BRINDLE_REVEAL_TARGET\"" +
                            " BRINDLE_REVEAL_LOG='" + log.string() + "' " + (handler ? "BRINDLE_REVEAL_WAIT=1 " : "");
    ::setenv("BRINDLE_REVEAL_TARGET", target.c_str(), 1);
    // The filter selects the helper alone; without it the child would run these tests too and
    // start children of its own.
    const std::string command = env + "'" + self + "' --gtest_also_run_disabled_tests --gtest_filter=DesktopRevealerHelper.DISABLED_Run";
    FILE* out = ::popen(command.c_str(), "r");
    Outcome outcome;
    if (!out) return outcome;
    char line[4096];
    while (std::fgets(line, sizeof line, out)) {
      std::string t = line;
      // The prefix has 14 characters, and the 15 also takes off the line end: "REVEAL-RESULT:ok"
      // with its newline is 17 long, so 2 characters remain.
      if (t.rfind("REVEAL-RESULT:", 0) == 0) outcome.result = t.substr(14, t.size() - 15);
      if (t.rfind("REVEAL-ZOMBIES:", 0) == 0) outcome.zombies = std::stoi(t.substr(15));
    }
    ::pclose(out);
    return outcome;
  }

  // One entry for each start of the handler. A log that does not exist yet gives an empty list, so
  // this can be polled.
  std::vector<std::string> handled() {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

// Undoes the percent-encoding of a file URI. Text that is not such a URI gives an empty path,
// which matches no real folder.
std::string path_of_uri(const std::string& uri) {
  gchar* name = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string path = name ? name : "";
  g_free(name);
  return path;
}

TEST_F(DesktopRevealer, TheFileManagerSelectsExactlyTheFileAndNothingRunsThroughAShell) {
  std::string error;
  auto bus = brindle_test::PrivateBus::start(dir.path(), &error);
  ASSERT_TRUE(bus) << error;
  FakeFileManager fm(bus->address());
  ASSERT_TRUE(fm.ready());
  // If this name were ever parsed by a shell, "$(touch x)" would create a file x. The last two
  // checks look for it in the working directory and beside the recording.
  const fs::path hostile = dir / "Созвон \"a\" $(touch x); b" / "rec_mic.ogg";
  fs::create_directories(hostile.parent_path());
  brindle_test::write_file(hostile, "ogg");
  auto outcome = run("show", hostile, bus->address());
  EXPECT_EQ(outcome.result, "ok");
  ASSERT_TRUE(brindle_test::eventually([&] { return !fm.uris().empty(); }, std::chrono::seconds(5)));
  ASSERT_EQ(fm.uris().size(), 1u);
  EXPECT_TRUE(fm.uris()[0].starts_with("file:///"));
  // Compared after decoding, so the test does not depend on which characters the revealer chooses
  // to escape.
  EXPECT_EQ(path_of_uri(fm.uris()[0]), hostile.string());
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists(hostile.parent_path() / "x"));
}

TEST_F(DesktopRevealer, WithoutAFileManagerTheFolderGoesToTheHandler) {
  std::string error;
  auto bus = brindle_test::PrivateBus::start(dir.path(), &error);
  ASSERT_TRUE(bus) << error;
  install_folder_handler();
  const fs::path folder = dir / "Созвон \"a\" $(touch x); b";
  fs::create_directories(folder);
  brindle_test::write_file(folder / "rec_mic.ogg", "ogg");
  // No file manager has claimed its name on this bus, so the request to show the file falls back
  // to opening its folder with the handler.
  auto shown = run("show", folder / "rec_mic.ogg", bus->address(), true);
  EXPECT_EQ(shown.result, "ok");
  EXPECT_EQ(shown.zombies, 0);
  // The log exists since the first run, so this child's wait for it ends at once; the poll below
  // allows for a second line that comes later.
  auto opened = run("open", folder, bus->address(), true);
  EXPECT_EQ(opened.result, "ok");
  ASSERT_TRUE(brindle_test::eventually([&] { return handled().size() == 2; }, std::chrono::seconds(5)));
  // One argument each: GIO hands a local folder to the handler as its path.
  for (const auto& arg : handled()) EXPECT_TRUE(arg == folder.string() || path_of_uri(arg) == folder.string()) << arg;
  EXPECT_FALSE(fs::exists(folder / "x"));
}

TEST_F(DesktopRevealer, WithNeitherTheCallFailsWithTheFileManagerText) {
  const fs::path folder = dir / "rec";
  fs::create_directories(folder);
  // Nothing listens at this address and no handler is installed, so both ways fail. The size check
  // below makes sure that a cause follows the fixed prefix.
  auto outcome = run("open", folder, "unix:path=" + (dir / "nobody-listens").string());
  EXPECT_TRUE(outcome.result.starts_with("не удалось открыть файловый менеджер: ")) << outcome.result;
  EXPECT_GT(outcome.result.size(), std::string("не удалось открыть файловый менеджер: ").size());
}

}  // namespace
}  // namespace brindle::app
