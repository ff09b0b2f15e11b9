// The task runtime over stub bodies: worker failures and their prefixes, thread start failures,
// shutdown, one reply per call under load, and the capped pool.
#include <gtest/gtest.h>

#include <random>

#include "brindle/app/panic.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/poison_mutex.hpp"
#include "brindle_test/eventually.hpp"
#include "command_fixture.hpp"

namespace commands_test {
namespace {

using brindle_test::eventually;
using namespace std::chrono_literals;

// Exercises what happens to commands once they leave the calling thread: how failures are worded,
// what shutdown does to queued and running work, and how the worker pool grows, queues and
// shrinks. Bodies are stubs that throw, sleep or wait on latches, so a test decides when a worker
// is busy. RuntimeOptions sets the pool size, the idle time and the thread starter for a single
// dispatcher. Where order matters, a test waits until the recorded runs or the pool's queue show
// the wanted state before its next step.
std::shared_ptr<AppState> fake_state() {
  return std::shared_ptr<AppState>(reinterpret_cast<AppState*>(0x10), [](AppState*) {});
}

// A host that already holds the placeholder state, so calls get past the state lookup and reach
// the runtime.
struct Host : StandInHost {
  Host() { state = fake_state(); }
};

// Reads the expected prefix from the command table, so these tests compare with the table's own
// value. The name must be in the table, because the lookup result is dereferenced directly.
std::string prefix_of(std::string_view name) { return std::string(find_command(name)->failure_prefix); }

// Each task command: a body that throws gives its prefix and "task panicked", and the next call
// of that command runs.
TEST(Runtime, AThrowingBodyIsAnsweredWithItsPrefix) {
  // Atomic because the test thread sets the flag while bodies read it on other threads.
  std::atomic<bool> throwing{true};
  Stubs stubs([&](CommandCall&) -> Result<std::string> {
    if (throwing) throw std::runtime_error("boom");
    return std::string("null");
  });
  Dispatcher d(stubs.bodies());
  Host host;
  for (const auto& row : command_rows()) {
    if (row.cls == CommandClass::sync) continue;
    SCOPED_TRACE(std::string(row.name));
    throwing = true;
    auto r = call(d, host, std::string(row.name), valid_args(row));
    ASSERT_TRUE(r.answer);
    // The prefix is put in front of the panic text, so auth_start answers "auth_start: task
    // panicked: boom", while an update command, whose prefix is empty, answers "task panicked:
    // boom".
    EXPECT_EQ(r.answer->text, std::string(row.failure_prefix) + "task panicked: boom");
    throwing = false;
    EXPECT_TRUE(call(d, host, std::string(row.name), valid_args(row)).answer->ok);
  }
  // The loop above takes its prefixes from the table, so it would accept a changed one. These
  // literals pin one example of each wording.
  EXPECT_EQ(prefix_of("verify_ai_keys"), "проверка ключей не завершилась: ");
  EXPECT_EQ(prefix_of("auth_start"), "auth_start: ");
  EXPECT_EQ(prefix_of("list_audio_devices"), "blocking command failed: ");
  EXPECT_EQ(prefix_of("check_for_update"), "");
}

TEST(Runtime, StatePanicsAndPoisonedLocks) {
  // Shared by the stub and the test, so the test can look at the same lock the bodies used.
  auto lock = std::make_shared<PoisonMutex<int>>(0, LockRank::active_recording, "active_recording");
  Stubs stubs([lock](CommandCall& c) -> Result<std::string> {
    // This throw comes before the lock is taken, so the lock stays usable and the stop_mic_level
    // call that follows still succeeds.
    if (c.row->name == "start_preview") throw Panic("active_recording lock poisoned");
    auto guard = lock->lock();
    if (!guard) throw Panic(guard.error().format_chain());
    // The guard is still held when this exception leaves the body, and that is what poisons the
    // lock for later calls.
    if (c.row->name == "stop_preview") throw std::runtime_error("failed while holding the lock");
    return std::string("null");
  });
  Dispatcher d(stubs.bodies());
  Host host;
  EXPECT_EQ(call(d, host, "start_preview", R"({"sourceId":"x"})").answer->text,
            "blocking command failed: task panicked: active_recording lock poisoned");
  EXPECT_TRUE(call(d, host, "stop_mic_level", "{}").answer->ok);
  EXPECT_EQ(call(d, host, "stop_preview", "{}").answer->text,
            "blocking command failed: task panicked: failed while holding the lock");
  EXPECT_TRUE(lock->is_poisoned());
  // The command that succeeded before now fails, since the poisoned lock gives no guard. The check
  // covers the beginning of the text and leaves the mutex's own wording open.
  auto after = call(d, host, "stop_mic_level", "{}");
  EXPECT_FALSE(after.answer->ok);
  EXPECT_EQ(after.answer->text.rfind("blocking command failed: task panicked: ", 0), 0u) << after.answer->text;
}

// A thread starter that fails for names with a given start.
ThreadStarter failing_for(std::string start) {
  auto real = default_thread_starter();
  // The real starter and the name start are captured by value, because the returned function
  // outlives this call.
  return [real, start](std::string name, std::function<void()> body) -> Status {
    if (name.rfind(start, 0) == 0) return fail(Error("Resource temporarily unavailable (os error 11)").context("failed to spawn thread"));
    return real(std::move(name), std::move(body));
  };
}

TEST(Runtime, AWorkerThatCannotStartIsAnswered) {
  Stubs stubs;
  RuntimeOptions options;
  options.start_thread = failing_for("blocking-");
  Dispatcher d(stubs.bodies(), options);
  Host host;
  // The three commands have different prefixes, so the spawn failure is checked with each wording.
  for (std::string name : {"verify_ai_keys", "auth_claim", "list_recordings"}) {
    auto r = call(d, host, name, valid_args(*find_command(name)));
    ASSERT_TRUE(r.answer) << name;
    // The reply has its own wording, "failed to spawn worker thread", followed by the root cause.
    // The context added by the starter, "failed to spawn thread", does not appear in it.
    EXPECT_EQ(r.answer->text, prefix_of(name) + "failed to spawn worker thread: Resource temporarily unavailable (os error 11)");
  }
  EXPECT_EQ(call(d, host, "check_for_update", "{}").answer->text, "null");  // updates use no pool worker
  // The single run is the update check, so the three refused commands did not reach a body.
  EXPECT_EQ(stubs.runs().size(), 1u);

  RuntimeOptions no_update;
  // The reverse case: update threads cannot start while pool workers can, so list_recordings must
  // still succeed on this dispatcher.
  no_update.start_thread = failing_for("update-");
  Dispatcher u(stubs.bodies(), no_update);
  for (std::string name : {"check_for_update", "install_update"}) {
    EXPECT_EQ(call(u, host, name, "{}").answer->text, "failed to spawn update thread: Resource temporarily unavailable (os error 11)");
  }
  EXPECT_TRUE(call(u, host, "list_recordings", "{}").answer->ok);
}

TEST(Runtime, ShutdownCancelsQueuedWorkAndDoesNotWaitForRunningBodies) {
  Latch gate;
  Stubs stubs([&](CommandCall&) -> Result<std::string> {
    gate.wait();
    return std::string("7");
  });
  RuntimeOptions options;
  // With a single worker, the second call has to queue behind the first.
  options.max_workers = 1;
  Dispatcher d(stubs.bodies(), options);
  Host host;
  auto running = std::make_shared<RecordingReply>();
  auto queued = std::make_shared<RecordingReply>();
  ASSERT_TRUE(d.invoke(host, {"list_recordings", parse_command_args("{}"), running}));
  // The first body must hold the worker before the second call is made, otherwise it would not be
  // certain which of the two is queued.
  ASSERT_TRUE(eventually([&] { return stubs.runs().size() == 1; }));
  ASSERT_TRUE(d.invoke(host, {"verify_ai_keys", parse_command_args("{}"), queued}));
  // Shutdown has to find the call in the queue, since that is the case under test.
  ASSERT_TRUE(eventually([&] { return d.pool().queued() == 1; }));
  d.shutdown();  // returns while the running body still blocks
  auto q = queued->wait();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->text, "проверка ключей не завершилась: task cancelled");
  // Calls made after shutdown are still handled and answered, with the prefix of their command and
  // without running a body.
  for (std::string name : {"stop_recording", "auth_start", "check_for_update"}) {
    auto r = call(d, host, name, valid_args(*find_command(name)));
    ASSERT_TRUE(r.answer);
    EXPECT_EQ(r.answer->text, prefix_of(name) + "task cancelled");
  }
  // Shutdown gives no answer on behalf of a body that is still running. Once the gate opens, the
  // body's real result, 7, is delivered.
  EXPECT_EQ(running->count(), 0u);
  gate.open();
  auto finished = running->wait();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->text, "7");
  // One run in total: neither the queued call nor the three later ones reached a body.
  EXPECT_EQ(stubs.runs().size(), 1u);
}

// Ten thousand calls from eight threads over bodies that succeed, fail, throw or block briefly:
// each gets exactly one reply, its own.
TEST(Runtime, EveryCallIsAnsweredOnce) {
  Stubs stubs([](CommandCall& c) -> Result<std::string> {
    std::int64_t id = std::get<std::int64_t>(c.args.at(0));
    // The id selects the behaviour: 0 succeeds, 1 returns an error, 2 throws, 3 sleeps and then
    // succeeds. Thread 2 at step 3 has id 2 * 1250 + 3 = 2503, and 2503 % 4 is 3, so it sleeps and
    // answers 2503.
    switch (id % 4) {
      case 0: return to_json(id);
      case 1: return fail("failed " + std::to_string(id));
      case 2: throw std::runtime_error("thrown " + std::to_string(id));
      default: std::this_thread::sleep_for(200us); return to_json(id);
    }
  });
  Dispatcher d(stubs.bodies());
  Host host;
  constexpr int kThreads = 8, kPerThread = 1250;
  const char* names[] = {"get_analysis", "reveal_recording", "process_recording", "send_recording_to_tg"};
  // Sized before the threads start. Each thread appends to its own inner vector, so no lock is
  // needed, and the join comes before the test reads them.
  std::vector<std::vector<std::shared_ptr<RecordingReply>>> replies(kThreads);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      // Seeding with the thread number gives each thread the same sequence of commands on every
      // run.
      std::mt19937 rng(t);
      for (int i = 0; i < kPerThread; ++i) {
        std::int64_t id = t * kPerThread + i;
        std::string name = names[rng() % 4];
        std::string args = name == "send_recording_to_tg" ? R"({"id":)" + std::to_string(id) + R"(,"chatIds":[]})"
                                                          : R"({"id":)" + std::to_string(id) + "}";
        auto reply = std::make_shared<RecordingReply>();
        // EXPECT rather than ASSERT: a failed ASSERT would leave the lambda early, and replies[t]
        // would then be too short for the indexing below.
        EXPECT_TRUE(d.invoke(host, {name, parse_command_args(args), reply}));
        replies[t].push_back(reply);
      }
    });
  }
  for (auto& c : callers) c.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      std::int64_t id = t * kPerThread + i;
      auto answer = replies[t][i]->wait();
      ASSERT_TRUE(answer) << id;
      std::string expected;
      switch (id % 4) {
        case 0: case 3: expected = std::to_string(id); break;
        case 1: expected = "failed " + std::to_string(id); break;
        case 2: expected = "thrown " + std::to_string(id); break;
      }
      // A search rather than an exact match, because failed and thrown answers may carry a prefix
      // before the text that holds the id.
      EXPECT_NE(answer->text.find(expected), std::string::npos) << answer->text;
    }
  }
  // Leaves time for a late second reply to arrive before the counts are checked.
  std::this_thread::sleep_for(50ms);
  for (auto& per_thread : replies)
    for (auto& reply : per_thread) ASSERT_EQ(reply->count(), 1u);
}

// A hundred blocked sends hold a hundred workers; other commands still answer; after the idle
// time the workers are gone again.
TEST(Runtime, BlockedBodiesDoNotHoldUpOtherCommands) {
  Latch gate;
  Stubs stubs([&](CommandCall& c) -> Result<std::string> {
    if (c.row->name == "send_recording_to_tg") gate.wait();
    return std::string("null");
  });
  RuntimeOptions options;
  // A short idle time lets the test see the workers leave without a long wait.
  options.idle_timeout = 300ms;
  // Taken before the dispatcher exists, so it is the level the process must come back to at the
  // end.
  std::size_t start_threads = thread_count();
  {
    Dispatcher d(stubs.bodies(), options);
    Host host;
    std::vector<std::shared_ptr<RecordingReply>> sends;
    for (int i = 0; i < 100; ++i) {
      sends.push_back(std::make_shared<RecordingReply>());
      ASSERT_TRUE(d.invoke(host, {"send_recording_to_tg", parse_command_args(R"({"id":1,"chatIds":["1"]})"), sends.back()}));
    }
    // No send can finish while the gate is closed, so a hundred recorded runs mean a hundred
    // bodies blocked at the same time.
    ASSERT_TRUE(eventually([&] { return stubs.runs_of("send_recording_to_tg") == 100; }));
    for (std::string name : {"stop_recording", "list_recordings", "get_lesson_mode"}) {
      auto r = call(d, host, name, "{}");
      ASSERT_TRUE(r.answer) << name;
      EXPECT_TRUE(r.answer->ok) << name;
    }
    for (auto& s : sends) EXPECT_EQ(s->count(), 0u);
    gate.open();
    for (auto& s : sends) {
      auto a = s->wait();
      ASSERT_TRUE(a);
      EXPECT_EQ(a->text, "null");
    }
    EXPECT_TRUE(eventually([&] { return d.pool().worker_count() == 0; }, 10s));
  }
  // The runtime threads end with the dispatcher, the workers after their idle time.
  EXPECT_TRUE(eventually([&] { return thread_count() <= start_threads; }, 10s))
      << thread_count() << " threads, " << start_threads << " at the start";
}

TEST(Runtime, BeyondTheCapBodiesWaitInOrder) {
  std::vector<std::shared_ptr<Latch>> gates;
  for (int i = 0; i < 6; ++i) gates.push_back(std::make_shared<Latch>());
  Stubs stubs([&](CommandCall& c) -> Result<std::string> {
    // The recording id doubles as the index of the gate, so the test can release each call
    // separately.
    gates.at(std::get<std::int64_t>(c.args.at(0)))->wait();
    return to_json(std::get<std::int64_t>(c.args.at(0)));
  });
  RuntimeOptions options;
  options.max_workers = 4;
  Dispatcher d(stubs.bodies(), options);
  Host host;
  std::vector<std::shared_ptr<RecordingReply>> replies;
  for (int i = 0; i < 6; ++i) {
    replies.push_back(std::make_shared<RecordingReply>());
    ASSERT_TRUE(d.invoke(host, {"get_analysis", parse_command_args(R"({"id":)" + std::to_string(i) + "}"), replies.back()}));
    // Each call reaches the pool before the next is made, so the queue's order is the calls'.
    if (i < 4) {
      ASSERT_TRUE(eventually([&] { return stubs.runs().size() == std::size_t(i) + 1; }));
    } else {
      // With four workers busy, call 4 makes the queue 4 - 3 = 1 long and call 5 makes it 2.
      ASSERT_TRUE(eventually([&] { return d.pool().queued() == std::size_t(i) - 3; }));
    }
  }
  EXPECT_EQ(d.pool().worker_count(), 4u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stubs.runs().size(), 4u);
  // The gates of the two queued calls open first, so those bodies do not block once started. The
  // worker freed by gate 1 can then run call 4 and after it call 5, while 0, 2 and 3 still hold
  // the others, which makes the order certain.
  gates[4]->open();
  gates[5]->open();
  gates[1]->open();  // frees one worker: the fifth call, first in the queue, runs on it
  ASSERT_TRUE(replies[4]->wait());
  ASSERT_TRUE(eventually([&] { return replies[5]->count() == 1; }));
  auto runs = stubs.runs();
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(std::get<std::int64_t>(runs[4].args[0]), 4);
  EXPECT_EQ(std::get<std::int64_t>(runs[5].args[0]), 5);
  for (int i : {0, 2, 3}) gates[i]->open();
  for (auto& r : replies) {
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->count(), 1u);
  }
  EXPECT_LE(d.pool().worker_count(), 4u);
}

// An after-step runs on a runtime thread once the body returned; its error is the reply.
TEST(Runtime, AfterStepsRunOnARuntimeThread) {
  std::mutex mutex;
  std::vector<std::string> after_threads;
  CommandBodies bodies;
  bodies["auth_claim"].task = [&](CommandCall& c) -> Result<BodyOutcome> {
    // Worked out while the call is at hand and captured by value, so the after-step does not refer
    // to the call, which may be gone when the step runs.
    bool fails = std::get<std::string>(c.args.at(1)) == "bad";
    return BodyOutcome{R"({"status":"ready"})", [&, fails]() -> Status {
                         std::lock_guard lock(mutex);
                         after_threads.push_back(current_thread_name());
                         // The context comes before the cause, giving "save account: constraint
                         // failed". This replaces the ready text the body had prepared, and no
                         // "auth_claim: " is put in front.
                         if (fails) return fail(Error("constraint failed").context("save account"));
                         return {};
                       }};
  };
  Dispatcher d(std::move(bodies));
  Host host;
  EXPECT_EQ(call(d, host, "auth_claim", R"({"serverUrl":"u","nonce":"n"})").answer->text, R"({"status":"ready"})");
  EXPECT_EQ(call(d, host, "auth_claim", R"({"serverUrl":"u","nonce":"bad"})").answer->text,
            "save account: constraint failed");
  std::lock_guard lock(mutex);
  ASSERT_EQ(after_threads.size(), 2u);
  for (const auto& name : after_threads) EXPECT_EQ(name.rfind("runtime-", 0), 0u) << name;
}

}  // namespace
}  // namespace commands_test
