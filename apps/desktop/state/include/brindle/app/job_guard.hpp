#pragma once
// In-flight marks: a recording id sits in a set exactly as long as the work on it runs.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "brindle/poison_mutex.hpp"

namespace brindle::app {

// A set of recording ids behind its own lock (a leaf).
using InFlightSet = PoisonMutex<std::set<std::int64_t>>;

std::shared_ptr<InFlightSet> make_in_flight_set(std::string name);

// Proof that `id` sits in `set`: created only by try_begin_job, removes the id when dropped.
// Moved, never copied, into the thread that does the work.
class JobGuard {
 public:
  JobGuard(JobGuard&& other) noexcept;
  JobGuard& operator=(JobGuard&& other) noexcept;
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  ~JobGuard();

  const std::shared_ptr<InFlightSet>& set() const { return set_; }
  std::int64_t id() const { return id_; }

 private:
  friend std::optional<JobGuard> try_begin_job(const std::shared_ptr<InFlightSet>& set, std::int64_t id);
  JobGuard(std::shared_ptr<InFlightSet> set, std::int64_t id) : set_(std::move(set)), id_(id) {}
  void release();

  std::shared_ptr<InFlightSet> set_;
  std::int64_t id_ = 0;
};

// Inserts the id: a guard when it was not there, nothing (the set unchanged) when it was.
// A poisoned set is an internal failure: throws Panic("{set name} lock poisoned").
std::optional<JobGuard> try_begin_job(const std::shared_ptr<InFlightSet>& set, std::int64_t id);

}  // namespace brindle::app
