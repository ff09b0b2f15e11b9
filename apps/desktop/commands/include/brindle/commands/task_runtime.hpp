#pragma once
// The runtime the task commands share: a few runtime threads that run the tasks' own steps and
// replies, and a pool of blocking workers that grows on demand up to a cap, with a first-in,
// first-out queue beyond it. Runtime threads never run a body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brindle/error.hpp"

namespace brindle::app {

// Starts a detached thread with the given name. Its error's root is the system's cause.
using ThreadStarter = std::function<Status(std::string name, std::function<void()> body)>;
ThreadStarter default_thread_starter();

inline constexpr std::size_t kMaxBlockingWorkers = 512;
inline constexpr std::chrono::milliseconds kWorkerIdleTimeout{30000};
inline constexpr std::size_t kRuntimeThreads = 4;

struct RuntimeOptions {
  std::size_t max_workers = kMaxBlockingWorkers;
  std::chrono::milliseconds idle_timeout = kWorkerIdleTimeout;
  std::size_t runtime_threads = kRuntimeThreads;
  ThreadStarter start_thread;  // empty: default_thread_starter()
};

// What became of a piece of work handed over.
enum class Handover {
  accepted,
  spawn_failed,  // no worker could be started; `error` says why
  shut_down,     // the runtime takes no more work
};

class BlockingPool {
 public:
  explicit BlockingPool(RuntimeOptions options);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a worker; `cancelled` instead when the pool shuts down before the job started.
  // Neither runs when the result is not `accepted`.
  Handover submit(std::function<void()> job, std::function<void()> cancelled, Error* error);
  // No more work: queued jobs get their `cancelled`, idle workers end, running jobs finish alone.
  void shutdown();

  std::size_t worker_count() const;
  std::size_t queued() const;

 private:
  struct Shared;
  // Workers hold the shared part, so they may outlive the pool object.
  std::shared_ptr<Shared> shared_;
};

// The runtime threads: a plain queue of short steps.
class RuntimeThreads {
 public:
  explicit RuntimeThreads(const RuntimeOptions& options);
  ~RuntimeThreads();
  RuntimeThreads(const RuntimeThreads&) = delete;
  RuntimeThreads& operator=(const RuntimeThreads&) = delete;

  // Runs `step` on a runtime thread; `cancelled` instead when shutdown comes first. False (and
  // neither runs) once shut down or when no runtime thread could start.
  bool post(std::function<void()> step, std::function<void()> cancelled);
  void shutdown();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace brindle::app
