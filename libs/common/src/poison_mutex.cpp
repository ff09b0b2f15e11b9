#include "brindle/poison_mutex.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "brindle/log.hpp"

namespace brindle::detail {

namespace {

struct HeldLock {
  const void* mutex;
  LockRank rank;
  const std::string* name;
};

std::string rank_text(LockRank rank) {
  if (rank == LockRank::leaf) return "leaf";
  return fmt::format("rank {}", static_cast<std::uint32_t>(rank));
}

// Fixed thread-local storage without a destructor, so a lock taken late in a thread's exit is
// still checked. The rule allows few locks at once; 32 is far beyond any legal nesting.
constexpr int kMaxHeld = 32;
thread_local HeldLock held_locks[kMaxHeld];
thread_local int held_count = 0;

}  // namespace

void lock_order_acquire(const void* mutex, LockRank rank, const std::string& name) {
  for (int i = 0; i < held_count; ++i) {
    const HeldLock& h = held_locks[i];
    if (h.rank >= rank) {
      log_brindle(fmt::format("lock order violated: taking {} ({}) while holding {} ({})", name, rank_text(rank),
                              *h.name, rank_text(h.rank)));
      std::abort();
    }
  }
  if (held_count == kMaxHeld) {
    log_brindle(fmt::format("lock order violated: taking {} with {} locks held", name, held_count));
    std::abort();
  }
  held_locks[held_count++] = {mutex, rank, &name};
}

void lock_order_release(const void* mutex, const std::string& name) {
  for (int i = held_count - 1; i >= 0; --i) {
    if (held_locks[i].mutex == mutex) {
      for (int j = i; j + 1 < held_count; ++j) held_locks[j] = held_locks[j + 1];
      --held_count;
      return;
    }
  }
  log_brindle(fmt::format("lock {} released on a thread that does not hold it", name));
  std::abort();
}

}  // namespace brindle::detail
