/*
 * Covers waveform requests in two layers. The Waveforms tests call waveform_for_recording directly
 * on real Ogg files and check track words, bar limits and error texts. The Gate tests go through
 * run_waveform_request, which admits a request under the control lock, bumps waveform_generation,
 * marks the id active, and then computes under the worker lock. A newer request or a cancellation
 * moves the generation on; a running computation sees that it no longer matches its own and stops,
 * while one still waiting for the worker lock is superseded.
 */
#include "brindle/app/waveform_request.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "brindle/audio/encoder.hpp"
#include "brindle/app/panic.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle_test/eventually.hpp"
#include "state_fixture.hpp"

namespace brindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state_test::Latch;

// Folds a result into one string, so that success and each failure can be compared in a single
// expectation.
std::string text(const Result<std::vector<float>>& r) { return r ? "ok" : r.error().format_chain(); }

// A track of `seconds` whole seconds, loud (a 0.5 square wave) where `loud(second)` says so.
void write_track(const fs::path& path, int seconds, const std::function<bool(int)>& loud) {
  auto enc = audio::TrackEncoder::create(path);
  ASSERT_TRUE(enc) << enc.error().format_chain();
  for (int s = 0; s < seconds; ++s) {
    // The sign flips every 24 samples, so a loud second holds a wave with a period of 48 samples,
    // or 1000 periods in its 48000 samples. Its level stays at 0.5 throughout.
    for (int i = 0; i < 48000; ++i) enc->pending().push_back(loud(s) ? ((i / 24) % 2 ? 0.5f : -0.5f) : 0.0f);
    // Encoding after each second keeps the pending buffer from growing to the length of the whole
    // track.
    ASSERT_TRUE(enc->encode_pending(false));
  }
  ASSERT_TRUE(std::move(*enc).finish());
}

struct Waveforms : state_test::StateFixture {
  // start() runs while the fixture is built, where a failure cannot end the test; that is why each
  // test begins by asserting state.
  std::shared_ptr<AppState> state = start();

  std::int64_t add_row(const fs::path& mic, const fs::path& sys, bool finalized = true) {
    storage::NewRecording row{"2026-12-26T10:00:00Z", std::nullopt, std::nullopt, "cloud", mic.string(), sys.string(), "none", false};
    auto id = storage::create_recording(*state->storage, row);
    EXPECT_TRUE(id);
    // Without this step the row counts as a recording still in progress, for which no waveform is
    // given.
    if (finalized) {
      EXPECT_TRUE(storage::finalize_recording(*state->storage, *id, 4000));
    }
    return *id;
  }

  Result<std::vector<float>> bars_of(std::int64_t id, std::string_view track, std::uint32_t bars) {
    // The shared counter and the request's own generation are both 5, so the computation never
    // sees itself as cancelled.
    std::atomic<std::uint64_t> generation{5};
    return waveform_for_recording(*state->storage, id, track, bars, generation, 5);
  }
};

TEST_F(Waveforms, TheTrackWordChoosesTheFilesAndMixLaysBothOverEachOther) {
  ASSERT_TRUE(state);
  // The microphone speaks in the first half, the other side in the second.
  write_track(dir / "a_mic.ogg", 4, [](int s) { return s < 2; });
  write_track(dir / "a_sys.ogg", 4, [](int s) { return s >= 2; });
  const auto id = add_row(dir / "a_mic.ogg", dir / "a_sys.ogg");

  // Track words are trimmed, with U+3000 counted as space, and compared without regard to case.
  // "system" and "combined" are accepted besides "sys" and "mix".
  auto mic = bars_of(id, " Mic", 4);
  auto sys = bars_of(id, "SYSTEM", 4);
  auto mix = bars_of(id, "Combined\u3000", 4);
  ASSERT_TRUE(mic) << text(mic);
  ASSERT_TRUE(sys) << text(sys);
  ASSERT_TRUE(mix) << text(mix);
  // With four seconds in four bars, bar 0 covers the first second and bar 3 the last, so each
  // track is loud at one end and silent at the other, and the mix is loud at both.
  EXPECT_GT((*mic)[0], 0.4f);
  EXPECT_LT((*mic)[3], 0.05f);
  EXPECT_LT((*sys)[0], 0.05f);
  EXPECT_GT((*sys)[3], 0.4f);
  for (int i : {0, 3}) EXPECT_GT((*mix)[i], 0.4f);
  EXPECT_EQ(*bars_of(id, "sys", 4), *sys);
  EXPECT_EQ(*bars_of(id, "mix", 4), *mix);

  // Both limits are inclusive: 1 and 4096 bars are served, while 0 and 4097 are refused.
  for (std::uint32_t n : {1u, 4096u}) EXPECT_EQ(bars_of(id, "mic", n)->size(), n);
  for (std::uint32_t n : {0u, 4097u}) EXPECT_EQ(text(bars_of(id, "mic", n)), "bars must be between 1 and 4096");
  // "mi c" fails because only the outer spaces are trimmed, and an empty word does not fall back
  // to a default track.
  for (const char* word : {"left", "микрофон", "mi c", ""}) {
    EXPECT_EQ(text(bars_of(id, word, 4)), "track must be one of: mic, sys, mix") << word;
  }
}

TEST_F(Waveforms, RowsThatCannotGiveAWaveform) {
  ASSERT_TRUE(state);
  const auto missing = add_row(dir / "gone_mic.ogg", dir / "gone_sys.ogg");
  // Both files are missing: the microphone's is read first and named.
  EXPECT_EQ(text(bars_of(missing, "mix", 8)),
            "не удалось построить waveform записи " + std::to_string(missing) + ": open " + (dir / "gone_mic.ogg").string() +
                ": No such file or directory (os error 2)");
  EXPECT_EQ(text(bars_of(9999, "mic", 8)), "запись 9999 не найдена");
  // The last argument leaves the row unfinalized. Neither file exists here, yet the answer is
  // about the running recording, so that check comes before any file is opened.
  const auto running = add_row(dir / "r_mic.ogg", dir / "r_sys.ogg", false);
  EXPECT_EQ(text(bars_of(running, "mic", 8)), "запись ещё идёт — waveform доступен после остановки");

  write_track(dir / "c_mic.ogg", 2, [](int) { return true; });
  std::string bytes = brindle_test::read_file(dir / "c_mic.ogg");
  bytes[bytes.size() / 2] ^= 0x5a;  // a damaged page: its checksum no longer matches
  brindle_test::write_file(dir / "c_mic.ogg", bytes);
  // c_sys.ogg is never written. The mic track does not need it, so the error reported is the
  // damage and not a missing file.
  const auto corrupt = add_row(dir / "c_mic.ogg", dir / "c_sys.ogg");
  const std::string damaged = text(bars_of(corrupt, "mic", 8));
  EXPECT_TRUE(damaged.starts_with("не удалось построить waveform записи " + std::to_string(corrupt) + ": ")) << damaged;
  EXPECT_NE(damaged.find("checksum"), std::string::npos) << damaged;
}

// A computation that reports it started, then waits for the test while answering the
// cancellation check the way the real one does.
struct Blocking {
  // Atomic because the request threads raise it while the test thread polls it. It counts
  // computations that began, not requests that were made.
  std::atomic<int> started{0};
  Latch release;
  WaveformComputation fn() {
    // The lambda holds a pointer to this object, so a Blocking must outlive the requests using it.
    // The tests declare it before their futures, whose destructors wait for the threads.
    return [this](storage::Storage&, std::int64_t id, std::string_view, std::uint32_t bars,
                  const std::atomic<std::uint64_t>& generation, std::uint64_t own) -> Result<std::vector<float>> {
      ++started;
      release.wait();
      // Compared only after the release, so a newer request or a cancellation that came during the
      // wait is seen.
      if (generation.load() != own) {
        return fail(Error("waveform request cancelled").context("не удалось построить waveform записи " + std::to_string(id)));
      }
      return std::vector<float>(bars, 0.25f);
    };
  }
};

using Gate = Waveforms;

TEST_F(Gate, TheNewestRequestWins) {
  ASSERT_TRUE(state);
  Blocking compute;
  // A computing when B is admitted: A answers the cancellation, B computes.
  auto a = std::async(std::launch::async, [&] { return run_waveform_request(*state, 11, "mic", 3, 1, compute.fn()); });
  ASSERT_TRUE(brindle_test::eventually([&] { return compute.started == 1; }));
  auto b = std::async(std::launch::async, [&] { return run_waveform_request(*state, 12, "mic", 3, 2, compute.fn()); });
  // B must be admitted before the release; otherwise A would still find its own generation current
  // and finish normally.
  ASSERT_TRUE(brindle_test::eventually([&] { return (*state->waveform_control->lock())->active == 2u; }));
  compute.release.open();
  EXPECT_EQ(text(a.get()), "не удалось построить waveform записи 11: waveform request cancelled");
  EXPECT_EQ(b.get()->size(), 3u);
  // A's late end must not clear B's mark, and B's end clears it for good.
  EXPECT_FALSE((*state->waveform_control->lock())->active);
}

TEST_F(Gate, RequestsOvertakenWhileWaitingAreSupersededWithoutComputing) {
  ASSERT_TRUE(state);
  Blocking compute;
  auto d = std::async(std::launch::async, [&] { return run_waveform_request(*state, 4, "mic", 2, 40, compute.fn()); });
  // This request now occupies the worker, so the three below are admitted but have to wait for
  // their turn.
  ASSERT_TRUE(brindle_test::eventually([&] { return compute.started == 1; }));
  std::vector<std::future<Result<std::vector<float>>>> waiting;
  for (std::uint64_t rid : {10u, 20u, 30u}) {
    const auto before = state->waveform_generation->load();
    waiting.push_back(std::async(std::launch::async, [&, rid] { return run_waveform_request(*state, 1, "mic", 2, rid, compute.fn()); }));
    // Admission raises the generation by one. Waiting for that before starting the next thread
    // fixes the order as 10, 20, 30, which decides who is superseded.
    ASSERT_TRUE(brindle_test::eventually([&] { return state->waveform_generation->load() == before + 1; }));
  }
  compute.release.open();
  EXPECT_EQ(text(d.get()), "не удалось построить waveform записи 4: waveform request cancelled");
  EXPECT_EQ(text(waiting[0].get()), "waveform request superseded");
  EXPECT_EQ(text(waiting[1].get()), "waveform request superseded");
  EXPECT_EQ(waiting[2].get()->size(), 2u);
  // Only the first request and number 30 reached the computation; 10 and 20 found a newer
  // generation once they had the worker lock.
  EXPECT_EQ(compute.started, 2);
  EXPECT_FALSE((*state->waveform_control->lock())->active);
}

TEST_F(Gate, CancellationsBeforeAndDuringARequest) {
  ASSERT_TRUE(state);
  Blocking compute;
  // Opened in advance, so each computation in this test returns at once and the requests can run
  // on the test thread.
  compute.release.open();
  auto counter = [&] { return state->waveform_generation->load(); };

  // Before its request: refused at admission, the id leaves the queue, the next one is admitted.
  state->cancel_waveform_request(7);
  state->cancel_waveform_request(7);  // never queued twice
  EXPECT_EQ((*state->waveform_control->lock())->cancelled.size(), 1u);
  const auto before = counter();
  EXPECT_EQ(text(run_waveform_request(*state, 1, "mic", 2, 7, compute.fn())), "waveform request cancelled");
  // A request refused at admission does not touch the generation, so it cannot disturb another
  // computation.
  EXPECT_EQ(counter(), before);
  // The refusal uses up the queued cancellation, which is why the same id is admitted on the next
  // line.
  EXPECT_TRUE((*state->waveform_control->lock())->cancelled.empty());
  EXPECT_TRUE(run_waveform_request(*state, 1, "mic", 2, 7, compute.fn()));

  // A finished id is only queued; 0 changes nothing.
  const auto after = counter();
  state->cancel_waveform_request(7);
  state->cancel_waveform_request(0);
  EXPECT_EQ(counter(), after);
  // Id 7 is no longer active, so cancelling it moves no generation; it just waits in the queue as
  // an early cancellation would.
  EXPECT_EQ((*state->waveform_control->lock())->cancelled, std::deque<std::uint64_t>{7});

  // Sixty-five early cancels keep the newest 64: the first id's request is admitted.
  for (std::uint64_t rid = 100; rid < 165; ++rid) state->cancel_waveform_request(rid);
  // The queue held 7 and then receives 100 to 164, which makes 66 ids. The limit of 64 pushes out
  // the two oldest, leaving 101 at the front.
  EXPECT_EQ((*state->waveform_control->lock())->cancelled.size(), 64u);
  EXPECT_EQ((*state->waveform_control->lock())->cancelled.front(), 101u);  // 7 and 100 dropped
  EXPECT_TRUE(run_waveform_request(*state, 1, "mic", 2, 100, compute.fn()));
  // The newest id is still queued, so its request is refused.
  EXPECT_EQ(text(run_waveform_request(*state, 1, "mic", 2, 164, compute.fn())), "waveform request cancelled");
}

TEST_F(Gate, CancellingTheRunningRequestStopsItAndClearsActive) {
  ASSERT_TRUE(state);
  Blocking compute;
  auto a = std::async(std::launch::async, [&] { return run_waveform_request(*state, 3, "mic", 2, 9, compute.fn()); });
  ASSERT_TRUE(brindle_test::eventually([&] { return compute.started == 1; }));
  state->cancel_waveform_request(9);
  // The mark is cleared by the cancellation itself: the computation is still blocked on the latch
  // here.
  EXPECT_FALSE((*state->waveform_control->lock())->active);
  compute.release.open();
  EXPECT_EQ(text(a.get()), "не удалось построить waveform записи 3: waveform request cancelled");
  // An active id is stopped through the generation and is not queued, so a later request with the
  // same id would not be refused for it.
  EXPECT_TRUE((*state->waveform_control->lock())->cancelled.empty());
}

TEST_F(Gate, ABadBarCountStillSupersedesTheOlderComputation) {
  ASSERT_TRUE(state);
  Blocking compute;
  auto a = std::async(std::launch::async, [&] { return run_waveform_request(*state, 5, "mic", 2, 1, compute.fn()); });
  ASSERT_TRUE(brindle_test::eventually([&] { return compute.started == 1; }));
  // The real computation refuses the count, but only after admission.
  auto bad = std::async(std::launch::async, [&] { return run_waveform_request(*state, 5, "mic", 0, 2); });
  // Request 2 becomes active although it asks for 0 bars. Its admission alone has made the older
  // computation stale.
  ASSERT_TRUE(brindle_test::eventually([&] { return (*state->waveform_control->lock())->active == 2u; }));
  compute.release.open();
  EXPECT_EQ(text(a.get()), "не удалось построить waveform записи 5: waveform request cancelled");
  // The bar count error comes without the recording prefix that the cancellation text carries.
  EXPECT_EQ(text(bad.get()), "bars must be between 1 and 4096");
  EXPECT_FALSE((*state->waveform_control->lock())->active);
}

TEST_F(Gate, RefusalsBeforeAdmissionLeaveEverythingAsItWas) {
  ASSERT_TRUE(state);
  Blocking compute;
  compute.release.open();
  const auto before = state->waveform_generation->load();
  // Any id other than 0 means that a recording is running. It is set back to 0 below so that the
  // next refusal can only come from exiting.
  state->current_recording_id = 4;
  EXPECT_EQ(text(run_waveform_request(*state, 1, "mic", 2, 1, compute.fn())), "waveform is unavailable while recording");
  state->current_recording_id = 0;
  state->exiting = true;
  EXPECT_EQ(text(run_waveform_request(*state, 1, "mic", 2, 1, compute.fn())), "application is exiting");
  // Neither refusal moved the generation, set an active id or started a computation.
  EXPECT_EQ(state->waveform_generation->load(), before);
  EXPECT_FALSE((*state->waveform_control->lock())->active);
  EXPECT_EQ(compute.started, 0);
  // Poison wins over exiting.
  EXPECT_THROW(
      {
        auto held = state->recording_lifecycle.lock();
        throw std::runtime_error("planted");
      },
      std::runtime_error);
  // exiting is still true here, so the answer shows that the poisoned lifecycle lock is noticed
  // before that flag is looked at.
  EXPECT_EQ(text(run_waveform_request(*state, 1, "mic", 2, 1, compute.fn())), "recording lifecycle lock poisoned");
}

TEST_F(Gate, PoisonedLocksGiveTheirTexts) {
  ASSERT_TRUE(state);
  Blocking compute;
  compute.release.open();
  // An exception that unwinds while the guard is held poisons the lock. The other poison tests in
  // this file plant their failure in the same way.
  auto poison_worker = [&] {
    EXPECT_THROW(
        {
          auto held = state->waveform_worker_lock->lock();
          throw std::runtime_error("planted");
        },
        std::runtime_error);
  };
  poison_worker();
  // The request had already been admitted when it met the worker lock, so its active mark has to
  // be taken back on this path too.
  EXPECT_EQ(text(run_waveform_request(*state, 1, "mic", 2, 1, compute.fn())), "waveform worker lock poisoned");
  EXPECT_FALSE((*state->waveform_control->lock())->active);  // step 11 still ran
  EXPECT_EQ(compute.started, 0);
}

TEST_F(Gate, APoisonedControlAtAdmissionAndAtTheEnd) {
  ASSERT_TRUE(state);
  // At the end: the computation ran, its result is dropped for the poison text.
  Blocking compute;
  auto a = std::async(std::launch::async, [&] { return run_waveform_request(*state, 1, "mic", 2, 1, compute.fn()); });
  ASSERT_TRUE(brindle_test::eventually([&] { return compute.started == 1; }));
  // Poisons the control lock while the computation is blocked, after its admission and before its
  // final clean-up.
  EXPECT_THROW(
      {
        auto held = state->waveform_control->lock();
        throw std::runtime_error("planted");
      },
      std::runtime_error);
  compute.release.open();
  // The generation was not moved, so the computation itself succeeded; the request fails only when
  // it takes the control lock again at the end.
  EXPECT_EQ(text(a.get()), "waveform control lock poisoned");
  // At admission: nothing is admitted.
  const auto before = state->waveform_generation->load();
  EXPECT_EQ(text(run_waveform_request(*state, 1, "mic", 2, 2, compute.fn())), "waveform control lock poisoned");
  EXPECT_EQ(state->waveform_generation->load(), before);
  // Cancelling reports a poisoned control lock by throwing Panic, where a request answers with an
  // error text.
  EXPECT_THROW(state->cancel_waveform_request(3), Panic);
}

TEST_F(Gate, TheCounterWrapsPastItsLargestValue) {
  ASSERT_TRUE(state);
  Blocking compute;
  compute.release.open();
  // The next admission adds one to the largest 64-bit value, which wraps to 0. Generations are
  // only tested for equality, so 0 serves like any other number, and the following request gets 1.
  state->waveform_generation->store(std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(run_waveform_request(*state, 1, "mic", 2, 1, compute.fn()));
  EXPECT_EQ(state->waveform_generation->load(), 0u);
  EXPECT_TRUE(run_waveform_request(*state, 1, "mic", 2, 2, compute.fn()));
}

TEST_F(Gate, ALongRealMixCancelledMidwayAnswersTheWrappedText) {
  ASSERT_TRUE(state);
  // Sixty seconds on both sides give the real computation enough decoding to do for a cancellation
  // to arrive while it works.
  write_track(dir / "l_mic.ogg", 60, [](int s) { return s % 2 == 0; });
  write_track(dir / "l_sys.ogg", 60, [](int s) { return s % 3 == 0; });
  const auto id = add_row(dir / "l_mic.ogg", dir / "l_sys.ogg");
  auto a = std::async(std::launch::async, [&] { return run_waveform_request(*state, id, "mix", 64, 77); });
  // Once 77 is active the cancellation goes through the generation. Sent before admission, it
  // would be queued and answered with the unwrapped "waveform request cancelled".
  ASSERT_TRUE(brindle_test::eventually([&] { return (*state->waveform_control->lock())->active == 77u; }));
  std::this_thread::sleep_for(5ms);
  state->cancel_waveform_request(77);
  const std::string answer = text(a.get());
  // Either the check caught it mid-way, or it had not yet taken the worker lock.
  EXPECT_TRUE(answer == "не удалось построить waveform записи " + std::to_string(id) + ": waveform request cancelled" ||
              answer == "waveform request superseded")
      << answer;
}

}  // namespace
}  // namespace brindle::app
