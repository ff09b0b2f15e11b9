/*
 * Implements the helpers shared by the state tests: SQL on a connection of its own, the draining
 * of a FIFO, a latch that opens once, and the start of a state with simulated audio.
 */
#include "state_fixture.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace state_test {

void exec_sql(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  // The state under test has the same file open, so a short lock is waited out for up to 5 seconds
  // instead of failing at once.
  sqlite3_busy_timeout(conn, 5000);
  char* message = nullptr;
  int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &message);
  // Copied and freed before the check, because a failing ASSERT returns immediately and would leak
  // the message and the connection.
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(conn);
  ASSERT_EQ(rc, SQLITE_OK) << text << " in " << sql;
}

std::string drain_fifo(const std::filesystem::path& fifo) {
  std::string bytes;
  int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

void Latch::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

void Latch::wait() {
  std::unique_lock lock(mutex_);
  // The predicate lets a wait that begins after open() return at once, and sends spurious wake-ups
  // back to sleep.
  opened_.wait(lock, [&] { return open_; });
}

brindle::app::AppStateInit StateFixture::quiet_setup() const {
  brindle::app::AppStateInit setup;
  setup.audio_backend = std::make_shared<brindle::audio::SimBackend>();
  setup.seams.maintenance = [](std::shared_ptr<brindle::storage::Storage>, brindle::Sender<brindle::Unit> done) {
    done.try_send(brindle::Unit{});
  };
  return setup;
}

std::shared_ptr<brindle::app::AppState> StateFixture::start() {
  auto state = brindle::app::AppState::init(data, quiet_setup());
  // EXPECT does not stop the test, so a failed init yields null and callers assert on the pointer.
  EXPECT_TRUE(state) << state.error().format_chain();
  return state ? *state : nullptr;
}

}  // namespace state_test
