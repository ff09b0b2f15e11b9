/*
 * Gives the storage tests a store in a temporary folder and two ways to look at its file without
 * going through the store's code. RawDb runs SQL on its own connection and returns rows as joined
 * text, while shell starts the sqlite3 program and captures its output. Failures are reported to
 * the running test, and most helpers then return a fallback value instead of stopping it.
 */
#include "db_helpers.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "brindle/storage/recordings.hpp"

extern char** environ;

namespace storage_test {

RawDb::RawDb(const std::filesystem::path& path) {
  int rc = sqlite3_open(path.c_str(), &db_);
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_);
  // The store's connection is open on the same file, so a lock it holds is waited for, up to 5
  // seconds.
  sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb() { sqlite3_close(db_); }

std::string RawDb::try_exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
  // Copied first, because the message belongs to SQLite and is freed on the next line.
  std::string message = err ? err : "?";
  sqlite3_free(err);
  return message;
}

void RawDb::exec(const std::string& sql) {
  std::string err = try_exec(sql);
  EXPECT_EQ(err, "") << sql;
}

std::vector<std::string> RawDb::rows(const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return out;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) row += "|";
      const auto* text = sqlite3_column_text(stmt, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(row);
  }
  // The loop also ends on an error, which would otherwise pass for a shorter result.
  if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  return out;
}

std::string RawDb::one(const std::string& sql) {
  auto r = rows(sql);
  // The marker tells a missing row from a row whose single column is empty text.
  return r.empty() ? "<no row>" : r.front();
}

std::string shell(const std::filesystem::path& path, const std::string& sql) {
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return "";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is the child's standard output; it now feeds the pipe.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string p = path.string();
  const char* argv[] = {"sqlite3", "-batch", p.c_str(), sql.c_str(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed, or the read loop would never see the end of
  // the output.
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot run the sqlite3 shell";
    return "";
  }
  int status = 0;
  // Waited for after the pipe is drained: a child with more output than the pipe holds would
  // otherwise block and never exit.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sqlite3 " << sql;
  return text;
}

void StoreFixture::SetUp() {
  auto opened = brindle::storage::Storage::open(path);
  ASSERT_TRUE(opened) << opened.error().format_chain();
  storage = *opened;
}

std::int64_t StoreFixture::add_recording(const std::string& name) {
  brindle::storage::NewRecording row{"2024-05-01T10:00:00Z", std::nullopt, std::nullopt, "cloud",
                                     "/r/" + name + "_mic.ogg", "/r/" + name + "_sys.ogg", "none", false};
  auto id = brindle::storage::create_recording(*storage, row);
  EXPECT_TRUE(id) << id.error().format_chain();
  // 0 marks a failed insert; the expectation above has already failed the test.
  return id ? *id : 0;
}

}  // namespace storage_test
