#pragma once
// The recording store: one SQLite connection to "brindle.db", guarded by one lock, shared by
// reference count among everything that reads or writes recordings, results and settings.
//
// Rules every operation of the store keeps:
// - it holds the lock from its first statement to its last; the lock is always the innermost;
// - statements are prepared per call and every value is bound by position (no caller text is
//   ever part of the SQL);
// - reads are typed: NULL in a required column or a value of another storage class fails the
//   whole operation with an error naming the column;
// - writes do not look at how many rows they changed; there are no explicit transactions, so an
//   operation of several statements stops at the first failing one and keeps what ran before;
// - a failure is SQLite's message with the extended result code as its cause, and no context of
//   the store's own: callers add theirs.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "brindle/error.hpp"
#include "brindle/poison_mutex.hpp"

struct sqlite3;

namespace brindle::storage {

class Storage {
 public:
  // Opens (creating when missing) the database file, sets the connection up (WAL journal,
  // foreign keys, 5 s busy timeout), migrates the schema to version 6 and gives every recording
  // its uuid. A file that is not a database fails with SQLite's error and is left as it was.
  static Result<std::shared_ptr<Storage>> open(const std::filesystem::path& path);

  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  using Guard = PoisonMutex<::sqlite3*>::Guard;
  // The connection under the lock, for the store's own operations. Fails once a holder unwound.
  Result<Guard> lock();

 private:
  explicit Storage(::sqlite3* db);
  PoisonMutex<::sqlite3*> db_;
  ::sqlite3* raw_;  // for closing only
};

// Puts rows an earlier run left half-done into a final state: "recording" becomes "error" with
// the error "interrupted"; a cut-off analysis goes back to "finalized", or "error" when the
// recording itself had failed. Returns how many rows changed.
Result<std::uint64_t> recover_interrupted(Storage& storage);

}  // namespace brindle::storage
