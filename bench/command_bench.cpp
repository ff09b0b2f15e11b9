// The command layer, each figure beside a reference in the same run.
//
// (a) The round trip from invoke to the reply of a task command whose body returns at once,
//     beside the same closure handed to one thread through a mutex and condition variable and
//     answered through a promise: median and 99th percentile for 1 and 64 callers over 100,000
//     calls (target: our median at most 3 times the reference's).
// (b) "get_ai_settings" through the dispatcher beside the same nine get_setting calls in a bare
//     loop (target at most 1.2); the absolute 99th percentile, with the disk named.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "brindle/app/records_json.hpp"
#include "brindle/audio/sim_backend.hpp"
#include "brindle/commands/dispatcher.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle_test/disk_kind.hpp"
#include "brindle_test/temp_dir.hpp"

namespace {

using namespace brindle;
using namespace brindle::app;
using Clock = std::chrono::steady_clock;

// Split evenly among the callers with integer division: one caller makes all 100,000 calls, while
// 64 callers make 1,562 each, 99,968 in all.
constexpr int kCalls = 100'000;

struct Figures {
  double median_us = 0, p99_us = 0;
};

// Takes the samples by value because it sorts them. The figures are read by index without
// interpolation: 2,000 samples give the median at index 1,000 and the 99th percentile at index
// 1,980. The list must not be empty, since index 0 is read even then.
Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// A one-shot reply that a caller can block on. A rejection releases the waiter just as a result
// does, and the text of both is dropped, so a command that fails still counts as a completed round
// trip.
class WaitReply : public CommandReply {
 public:
  void resolve(std::string) override { done(); }
  void reject(std::string) override { done(); }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a reply that arrives before the caller starts to wait: done_ is already
    // true and the wait returns at once instead of missing the notification.
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  void done() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

// The least a dispatcher needs from its host. The state stays null in the round-trip benchmark,
// whose body ignores its call, and is filled in by the settings benchmark before its first invoke.
class Host : public CommandHost {
 public:
  std::shared_ptr<AppState> managed_state() override { return state; }
  std::shared_ptr<AppHandle> app_handle() override { return nullptr; }
  std::string package_version() override { return "0.1.13"; }
  std::shared_ptr<AppState> state;
};

// One thread taking closures from a queue; the caller waits on a promise.
class OneThread {
 public:
  OneThread() : thread_([this] { loop(); }) {}
  ~OneThread() {
    // An empty function is the stop mark. The queue is first in, first out, so closures posted
    // earlier still run before the thread leaves its loop and can be joined.
    post({});
    thread_.join();
  }
  void post(std::function<void()> f) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(f));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !queue_.empty(); });
      auto f = std::move(queue_.front());
      queue_.pop_front();
      // Released before the closure runs, so that callers can go on posting while it works;
      // otherwise the reference would also measure callers blocked on a busy queue.
      lock.unlock();
      if (!f) return;
      f();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  // Declared last because the thread starts in the constructor and uses the mutex, the condition
  // variable and the queue at once; members are built in declaration order.
  std::thread thread_;
};

// Each thread appends only to its own vector, and the vectors are merged after the joins, so
// recording a sample needs no lock that would disturb the timing. The outer vector has its full
// size before the first thread starts and must not grow while they run.
template <class Call>
Figures run_callers(int callers, Call one_call) {
  std::vector<std::vector<double>> per(callers);
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; i < kCalls / callers; ++i) {
        auto t0 = Clock::now();
        one_call();
        // The elapsed time is computed before push_back stores it, so growth of the vector stays
        // out of the sample.
        per[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& p : per) all.insert(all.end(), p.begin(), p.end());
  return figures(std::move(all));
}

void BM_TaskRoundTrip(benchmark::State& state) {
  int callers = static_cast<int>(state.range(0));
  CommandBodies bodies;
  bodies["list_capture_sources"].task = [](CommandCall&) -> Result<BodyOutcome> {
    return BodyOutcome{to_json(std::vector<std::int64_t>{1, 2, 3}), {}};
  };
  Dispatcher d(std::move(bodies));
  Host host;
  OneThread reference;
  for (auto _ : state) {
    // Both sides run one after the other through the same run_callers, so they meet the same
    // number of threads and the same sampling cost. The reference also builds the same JSON text
    // in its closure, which leaves the way of handing over the work as the difference.
    Figures ours = run_callers(callers, [&] {
      auto reply = std::make_shared<WaitReply>();
      d.invoke(host, CommandRequest{"list_capture_sources", nlohmann::json::object(), reply});
      reply->wait();
    });
    Figures ref = run_callers(callers, [&] {
      std::promise<std::string> answer;
      auto result = answer.get_future();
      reference.post([&] { answer.set_value(to_json(std::vector<std::int64_t>{1, 2, 3})); });
      result.get();
    });
    state.counters["cores"] = std::thread::hardware_concurrency();
    state.counters["ours_median_us"] = ours.median_us;
    state.counters["ours_p99_us"] = ours.p99_us;
    state.counters["ref_median_us"] = ref.median_us;
    state.counters["ref_p99_us"] = ref.p99_us;
    state.counters["ratio"] = ours.median_us / ref.median_us;
    state.counters["target"] = 3.0;
  }
}
// A single iteration is enough, as each side already makes its kCalls calls inside it. The time
// the library prints covers both sides together; the counters hold the result.
BENCHMARK(BM_TaskRoundTrip)->Arg(1)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GetAiSettings(benchmark::State& state) {
  brindle_test::TempDir dir("brindle-command-bench");
  // Set before AppState::init, so that a configuration path taken from this variable during set-up
  // falls inside the temporary folder. The last argument replaces a value already in the
  // environment.
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  AppStateInit setup;
  setup.audio_backend = std::make_shared<audio::SimBackend>();
  // Reports completion at once without touching the storage, so this seam adds no maintenance work
  // beside the timed reads.
  setup.seams.maintenance = [](std::shared_ptr<storage::Storage>, Sender<Unit> done) { done.try_send(Unit{}); };
  auto app = AppState::init(dir / "data", std::move(setup));
  if (!app) {
    state.SkipWithError(app.error().format_chain().c_str());
    return;
  }
  Dispatcher d(product_bodies());
  Host host;
  host.state = *app;
  d.invoke(host, CommandRequest{"set_ai_settings",
                                nlohmann::json::parse(R"({"settings":{"deepgram_key":"dg","openai_key":"sk","openai_base_url":"","openai_proxy":"","model_fast":"f","model_strong":"s","mode":"own","server_url":"","server_token":"t"}})"),
                                std::make_shared<WaitReply>()});
  // The names the settings are stored under, which are not all the names in the request above:
  // deepgram_key there is deepgram_api_key here, and mode is ai_mode. A setting added to the
  // command needs its key here too, or the ratio compares unequal work.
  const char* keys[] = {"deepgram_api_key", "openai_api_key", "openai_base_url", "openai_proxy", "model_fast",
                        "model_strong", "ai_mode", "server_url", "server_token"};
  constexpr int kReads = 2'000;
  for (auto _ : state) {
    std::vector<double> ours_us, ref_us;
    // The two sides alternate read by read, so a slow spell of the machine falls on both rather
    // than on one of them.
    for (int i = 0; i < kReads; ++i) {
      auto t0 = Clock::now();
      auto reply = std::make_shared<WaitReply>();
      d.invoke(host, CommandRequest{"get_ai_settings", nlohmann::json::object(), reply});
      // The clock stops when invoke returns, and wait() is not called, so the sample covers what
      // the command does on the calling thread.
      ours_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      auto t1 = Clock::now();
      for (const char* key : keys) benchmark::DoNotOptimize(storage::get_setting(*host.state->storage, key));
      ref_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t1).count());
    }
    Figures ours = figures(ours_us), ref = figures(ref_us);
    state.counters["ours_median_us"] = ours.median_us;
    state.counters["ours_p99_us"] = ours.p99_us;
    state.counters["ref_median_us"] = ref.median_us;
    state.counters["ratio"] = ours.median_us / ref.median_us;
    state.counters["target"] = 1.2;
  }
  std::printf("get_ai_settings: data folder on %s\n", brindle_test::disk_kind(dir.path()).c_str());
}
BENCHMARK(BM_GetAiSettings)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
