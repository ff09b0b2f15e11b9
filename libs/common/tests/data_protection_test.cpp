/*
 * Tests sealing and opening data with a key file kept in the user's configuration folder. Each
 * test points the environment at a fresh temporary folder, so the real key is not touched, and
 * restores it afterwards. The cases cover the key's creation and file modes, refusal of keys or
 * folders open to or owned by others, unusable paths, and many processes racing to make the first
 * key.
 */
#include "brindle/data_protection.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brindle_test/temp_dir.hpp"

namespace brindle {
namespace {

// The span does not own its bytes. A temporary string, as in bytes("x"), lives until the end of
// the full expression, which is long enough for a direct call.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// XDG_CONFIG_HOME (and HOME) set for one test and put back afterwards.
class ConfigEnv {
 public:
  // The old values are read before a test changes them. An unset variable is kept as nullopt,
  // apart from an empty one, so the destructor can unset it again.
  ConfigEnv() {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~ConfigEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
  void unset(const char* name) { unsetenv(name); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Returns the full error chain of a failed seal. An unexpected success gives a marker text, so the
// comparison in the caller fails with a readable message.
std::string protect_error() {
  auto sealed = protect_data(bytes("x"));
  return sealed ? std::string("(protected)") : sealed.error().format_chain();
}

TEST(DataProtection, KeyFileMadeOnFirstUsePrivateAndReused) {
  brindle_test::TempDir config;
  ConfigEnv env;
  env.set("XDG_CONFIG_HOME", config.path());
  auto key_path = default_protection_key_path();
  ASSERT_TRUE(key_path);
  EXPECT_EQ(*key_path, config.path() / "ru.brindle.desktop" / "data-protection.key");
  // Asking for the path must not create the key; only the first seal does.
  EXPECT_FALSE(std::filesystem::exists(*key_path));

  const std::string secret = "sk-test-1234";
  auto sealed = protect_data(bytes(secret));
  ASSERT_TRUE(sealed) << sealed.error().format_chain();
  ASSERT_TRUE(std::filesystem::exists(*key_path));
  struct stat st {};
  ASSERT_EQ(::stat(key_path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_path->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find(secret), std::string::npos);
  // Only the key is left in the folder: the file it was written under first is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_path->parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  auto plain = unprotect_data(*sealed);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), secret);

  // Sealed bytes from another user's key do not open, and damage is detected.
  auto tampered = *sealed;
  // One flipped bit in a copy must be enough to be detected; the original stays intact for the
  // last check.
  tampered.back() ^= 1;
  EXPECT_FALSE(unprotect_data(tampered));
  EXPECT_FALSE(unprotect_data(std::span<const std::uint8_t>(sealed->data(), 5)));
  std::filesystem::remove(*key_path);
  // Once the key file is removed, the old sealed bytes must stay closed, whether or not this call
  // makes a new key.
  EXPECT_FALSE(unprotect_data(*sealed));
}

// A key file that never held a whole key (a crash between creating and writing it) is replaced;
// one that others could read or change, or that is not the user's, is refused by name.
TEST(DataProtection, BrokenOrForeignKeyFilesAndFolders) {
  const bool root = ::geteuid() == 0;  // only root can give a file away to test ownership
  constexpr uid_t kOther = 65534;
  // Each case damages a private folder through arrange and then expects either a working new key
  // or one exact error text.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& dir, const std::filesystem::path& key)> arrange;
    std::string error;  // "" when a new key must be made and used; "{dir}" / "{key}" stand for the paths
    bool needs_root = false;
  };
  const Case cases[] = {
      {"empty key file", [](auto&, auto& key) { brindle_test::write_file(key, ""); ::chmod(key.c_str(), 0600); }, ""},
      {"short key file", [](auto&, auto& key) { brindle_test::write_file(key, "12345"); ::chmod(key.c_str(), 0600); },
       ""},
      {"key file readable by others",
       [](auto&, auto& key) { brindle_test::write_file(key, std::string(32, 'k')); ::chmod(key.c_str(), 0644); },
       "protect: data protection key {key} is open to other users (mode 0644)"},
      {"key file of another user",
       [](auto&, auto& key) {
         // The key has its full 32 bytes and mode 0600, so only the owner can be the reason for
         // refusal.
         brindle_test::write_file(key, std::string(32, 'k'));
         ::chmod(key.c_str(), 0600);
         (void)::chown(key.c_str(), kOther, kOther);
       },
       "protect: data protection key {key} is owned by another user (uid 65534)", true},
      {"key folder open to others", [](auto& dir, auto&) { ::chmod(dir.c_str(), 0755); },
       "protect: data protection folder {dir} is open to other users (mode 0755)"},
      {"key folder of another user", [](auto& dir, auto&) { (void)::chown(dir.c_str(), kOther, kOther); },
       "protect: data protection folder {dir} is owned by another user (uid 65534)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root the chown would fail and the file would still belong to the current user, so
    // the expected refusal could not occur.
    if (c.needs_root && !root) continue;
    brindle_test::TempDir config;
    ConfigEnv env;
    env.set("XDG_CONFIG_HOME", config.path());
    const auto dir = config.path() / "ru.brindle.desktop";
    const auto key = dir / "data-protection.key";
    // The mode is set explicitly after creation because the umask shapes what create_directories
    // gives. A folder left at 0755 would trigger the folder error and hide the key file case being
    // tested.
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    c.arrange(dir, key);
    if (c.error.empty()) {
      auto sealed = protect_data(bytes("secret"));
      ASSERT_TRUE(sealed) << sealed.error().format_chain();
      // The file held 0 or 5 bytes before, so a size of 32 shows that it was replaced by a whole
      // key.
      EXPECT_EQ(std::filesystem::file_size(key), 32u);
      auto plain = unprotect_data(*sealed);
      ASSERT_TRUE(plain) << plain.error().format_chain();
      EXPECT_EQ(std::string(plain->begin(), plain->end()), "secret");
    } else {
      std::string expected = c.error;
      for (auto [mark, path] : {std::pair{"{key}", key.string()}, std::pair{"{dir}", dir.string()}}) {
        // Both marks are five characters long, hence the fixed count in replace.
        if (auto at = expected.find(mark); at != std::string::npos) expected.replace(at, 5, path);
      }
      EXPECT_EQ(protect_error(), expected);
    }
  }
}

TEST(DataProtection, UnusableConfigPathsFailWithoutThrowing) {
  brindle_test::TempDir config;
  ConfigEnv env;
  // A link that points to itself makes every path through it fail with ELOOP, which is error 40 on
  // Linux.
  std::filesystem::create_symlink(config / "loop", config / "loop");
  env.set("XDG_CONFIG_HOME", (config / "loop").string());
  EXPECT_EQ(protect_error(), "protect: create data protection folder " + (config / "loop/ru.brindle.desktop").string() +
                                 ": Too many levels of symbolic links (os error 40)");

  // No shared fallback such as the temporary folder.
  env.unset("XDG_CONFIG_HOME");
  // Both variables must be gone, since the expected error names HOME as the other accepted source.
  env.unset("HOME");
  EXPECT_EQ(protect_error(), "protect: no folder for the data protection key: neither XDG_CONFIG_HOME nor HOME is set");
  EXPECT_FALSE(default_protection_key_path());
}

// First uses in many processes at once: each one succeeds and all of them seal with one key.
TEST(DataProtection, ConcurrentFirstUsesInSeparateProcessesAgreeOnOneKey) {
  constexpr int kProcesses = 100;
  // Each round uses a new folder, so the race to create the first key is run again from the start.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    brindle_test::TempDir config;
    ConfigEnv env;
    env.set("XDG_CONFIG_HOME", config.path());
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        // The read returns at end of file, which comes only when every copy of the write end is
        // closed. That is why each child closes its own inherited copy first; otherwise the
        // children would wait forever.
        char c;
        (void)::read(gate[0], &c, 1);  // all start together when the parent closes the gate
        auto sealed = protect_data(bytes("same secret"));
        // _exit skips destructors and exit handlers, so a child does not run the cleanup of the
        // config and env objects it shares by inheritance with the parent, nor continue into the
        // rest of the test run.
        if (!sealed) ::_exit(1);
        brindle_test::write_file(config / ("sealed-" + std::to_string(i)),
                                 std::string(sealed->begin(), sealed->end()));
        ::_exit(0);
      }
      children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int failed = 0;
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      // A child killed by a signal counts as failed too, not only one that reports a nonzero
      // status.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(failed, 0);
    for (int i = 0; i < kProcesses; ++i) {
      // The parent opens every result with the key that is in place at the end. A child that had
      // sealed with a key later overwritten by another process would show up here as a failure to
      // open.
      std::string sealed = brindle_test::read_file(config / ("sealed-" + std::to_string(i)));
      auto plain = unprotect_data(bytes(sealed));
      ASSERT_TRUE(plain) << i << ": " << plain.error().format_chain();
      EXPECT_EQ(std::string(plain->begin(), plain->end()), "same secret");
    }
  }
}

}  // namespace
}  // namespace brindle
