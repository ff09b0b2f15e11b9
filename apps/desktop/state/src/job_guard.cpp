#include "brindle/app/job_guard.hpp"

#include <utility>

#include "brindle/app/panic.hpp"

namespace brindle::app {

std::shared_ptr<InFlightSet> make_in_flight_set(std::string name) {
  return std::make_shared<InFlightSet>(std::set<std::int64_t>{}, LockRank::leaf, std::move(name));
}

JobGuard::JobGuard(JobGuard&& other) noexcept : set_(std::move(other.set_)), id_(other.id_) {}

JobGuard& JobGuard::operator=(JobGuard&& other) noexcept {
  if (this != &other) {
    release();
    set_ = std::move(other.set_);
    id_ = other.id_;
  }
  return *this;
}

JobGuard::~JobGuard() { release(); }

void JobGuard::release() {
  if (!set_) return;
  // A poisoned set is left as it is: the mark cannot be trusted either way, and a destructor
  // has nowhere to report the failure.
  if (auto ids = set_->lock()) (*ids)->erase(id_);
  set_.reset();
}

std::optional<JobGuard> try_begin_job(const std::shared_ptr<InFlightSet>& set, std::int64_t id) {
  auto ids = set->lock();
  if (!ids) throw Panic(set->name() + " lock poisoned");
  if (!(*ids)->insert(id).second) return std::nullopt;
  return JobGuard(set, id);
}

}  // namespace brindle::app
