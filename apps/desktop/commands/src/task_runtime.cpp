/*
 * Runs closures on detached threads in two ways: a pool that starts workers on demand and lets
 * idle ones go, and a set of threads started once in the constructor. Each keeps its queue and
 * flags in a shared block that its threads also own, so a thread that outlives the owning object
 * still finds valid state. Closures run with the lock released. Shutdown sets the flag and takes
 * the queue under one lock, wakes the threads, then runs the cancellations of what was queued; it
 * does not wait for closures already running.
 */
#include "brindle/commands/task_runtime.hpp"

#include <condition_variable>
#include <deque>
#include <utility>

#include "brindle/thread.hpp"

namespace brindle::app {
namespace {

struct Job {
  std::function<void()> run;
  std::function<void()> cancelled;
};

// Runs the cancellations of work dropped at shutdown, outside any lock.
void cancel_all(std::deque<Job>& dropped) {
  for (Job& job : dropped)
    if (job.cancelled) job.cancelled();
}

}  // namespace

ThreadStarter default_thread_starter() {
  return [](std::string name, std::function<void()> body) { return spawn_detached(std::move(name), std::move(body)); };
}

struct BlockingPool::Shared {
  RuntimeOptions options;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  std::size_t workers = 0;
  std::size_t waiting = 0;
  std::uint64_t next_name = 1;
  bool shut = false;

  static void worker_loop(const std::shared_ptr<Shared>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      if (!self->queue.empty()) {
        // A worker looks at the queue before the flag; shutdown empties the queue in the same
        // locked step that sets the flag, so nothing is started after it.
        Job job = std::move(self->queue.front());
        self->queue.pop_front();
        lock.unlock();
        job.run();
        // Destroys the closures and their captures while the lock is free; a destructor that calls
        // back into the pool would otherwise deadlock.
        job = {};
        lock.lock();
        continue;
      }
      if (self->shut) break;
      // A notified worker still counts as waiting until it has the lock again, so submit compares
      // the queue length with this count. With one idle worker, two quick submits give 1 > 1, no
      // start, then 2 > 1, a second worker.
      ++self->waiting;
      bool woken = self->wake.wait_for(lock, self->options.idle_timeout,
                                       [&] { return !self->queue.empty() || self->shut; });
      --self->waiting;
      // False means the idle time ran out with the queue still empty and no shutdown; a job queued
      // at the last moment makes the predicate true and is taken.
      if (!woken) break;
    }
    --self->workers;
  }
};

BlockingPool::BlockingPool(RuntimeOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
  if (!shared_->options.start_thread) shared_->options.start_thread = default_thread_starter();
  // With a limit of 0 no worker would ever start and accepted jobs would stay queued.
  if (shared_->options.max_workers == 0) shared_->options.max_workers = 1;
}

BlockingPool::~BlockingPool() { shutdown(); }

Handover BlockingPool::submit(std::function<void()> job, std::function<void()> cancelled, Error* error) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (s.shut) return Handover::shut_down;
  s.queue.push_back(Job{std::move(job), std::move(cancelled)});
  // A new worker whenever the queue holds more work than there are idle workers to take it.
  if (s.queue.size() > s.waiting && s.workers < s.options.max_workers) {
    std::string name = "blocking-" + std::to_string(s.next_name++);
    ++s.workers;
    // The new worker cannot take the job before the lock is released, so a failed start can
    // still take its job back out of the queue.
    Status started = s.options.start_thread(std::move(name), [self = shared_] { Shared::worker_loop(self); });
    if (!started) {
      --s.workers;
      // The lock has been held since the push, so the last entry is still this job. Its
      // cancellation is not called; the return value tells the caller.
      s.queue.pop_back();
      if (error) *error = std::move(started).error();
      return Handover::spawn_failed;
    }
  }
  lock.unlock();
  s.wake.notify_one();
  return Handover::accepted;
}

void BlockingPool::shutdown() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    // Makes a second call a no-op, such as the destructor's after an explicit shutdown.
    if (shared_->shut) return;
    shared_->shut = true;
    dropped.swap(shared_->queue);
  }
  shared_->wake.notify_all();
  cancel_all(dropped);
}

std::size_t BlockingPool::worker_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->workers;
}

std::size_t BlockingPool::queued() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queue.size();
}

struct RuntimeThreads::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> steps;
  std::size_t started = 0;
  bool shut = false;

  static void loop(const std::shared_ptr<Shared>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->wake.wait(lock, [&] { return !self->steps.empty() || self->shut; });
      // There is no timeout here, so waking to an empty queue means shutdown.
      if (self->steps.empty()) return;
      Job step = std::move(self->steps.front());
      self->steps.pop_front();
      lock.unlock();
      step.run();
      step = {};
      lock.lock();
    }
  }
};

RuntimeThreads::RuntimeThreads(const RuntimeOptions& options) : shared_(std::make_shared<Shared>()) {
  ThreadStarter start = options.start_thread ? options.start_thread : default_thread_starter();
  std::size_t count = options.runtime_threads == 0 ? 1 : options.runtime_threads;
  for (std::size_t i = 0; i < count; ++i) {
    // A failed start is skipped, and the runtime works with the threads that did start.
    if (start("runtime-" + std::to_string(i + 1), [self = shared_] { Shared::loop(self); })) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->started;
    }
  }
}

RuntimeThreads::~RuntimeThreads() { shutdown(); }

bool RuntimeThreads::post(std::function<void()> step, std::function<void()> cancelled) {
  {
    std::lock_guard lock(shared_->mutex);
    // With no thread started a step would never run, so it is refused; on false neither closure
    // has been called.
    if (shared_->shut || shared_->started == 0) return false;
    shared_->steps.push_back(Job{std::move(step), std::move(cancelled)});
  }
  shared_->wake.notify_one();
  return true;
}

void RuntimeThreads::shutdown() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->shut) return;
    shared_->shut = true;
    dropped.swap(shared_->steps);
  }
  shared_->wake.notify_all();
  cancel_all(dropped);
}

}  // namespace brindle::app
