// The recorder on the simulated backend: stop rules, failure budget, reopening and timing.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "brindle/audio/recorder.hpp"
#include "brindle/audio/sim_backend.hpp"
#include "brindle/clock.hpp"
#include "recording_fixture.hpp"

using namespace brindle::audio;
using namespace std::chrono_literals;
using brindle::storage::RecordingStatus;

namespace {

// `frames` of a 1 kHz tone (Opus removes a constant level): 480 frames hold ten whole periods.
std::vector<float> tone(std::size_t frames, float amplitude) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i) s[i] = amplitude * float(std::sin(2 * M_PI * 1000.0 * double(i) / 48000.0));
  return s;
}

SimAttempt steady(float amplitude, std::size_t packets = SIZE_MAX) {
  SimAttempt a;
  a.packets = sim_steady(tone(480, amplitude), 10ms, 1, packets);
  return a;
}

float peak(const std::vector<float>& s, std::size_t from, std::size_t count) {
  float p = 0;
  for (std::size_t i = from; i < from + count && i < s.size(); ++i) p = std::max(p, std::fabs(s[i]));
  return p;
}

// Milliseconds of the recording clock since the recorder's origin.
double since_t0_ms(const Recorder& rec) { return double(std::uint64_t(brindle::qpc_now_ns()) - rec.t0_ns()) / 1e6; }
SimAttempt failing(const std::string& text) {
  SimAttempt a;
  a.open_error = text;
  return a;
}
std::vector<SimAttempt> repeat(const SimAttempt& a, int n) { return std::vector<SimAttempt>(std::size_t(n), a); }

// Waits until `done` holds, at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5000ms) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

}  // namespace

TEST(TrackFileStem, ReplacesColonsAndDots) {
  EXPECT_EQ(track_file_stem("2025-03-07T09:41:05.5234567Z"), "2025-03-07T09-41-05-5234567Z");
  EXPECT_EQ(track_file_stem("2025-03-07T09:41:05Z"), "2025-03-07T09-41-05Z");
}

TEST(Recorder, StartMakesTheRowAndFilesNamedAfterTheStartAndStopFinalizesWithTheLongerTrack) {
  brindle_test::RecordingFixture fx;
  ASSERT_TRUE(fx.storage);
  auto sim = std::make_shared<SimBackend>();
  sim->set_fallback("sim.mic", steady(0.25f));
  sim->set_fallback("sim.loopback", steady(0.5f, 30));  // 300 ms, then nothing
  auto engine = fx.engine(sim);
  auto rec = Recorder::start(engine, std::nullopt, std::string("Созвон"), "cloud", std::nullopt, true);
  ASSERT_TRUE(rec) << rec.error().format_chain();
  auto row = fx.row(rec->recording_id());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, RecordingStatus::Recording);
  EXPECT_EQ(row->mode, "cloud");
  EXPECT_EQ(row->capture_kind, "none");
  EXPECT_EQ(row->window_title, "Созвон");
  EXPECT_TRUE(row->is_lesson);
  const std::string stem = track_file_stem(row->started_at_utc);
  EXPECT_TRUE(std::regex_match(stem, std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d(-\d{1,9})?Z)"))) << stem;
  EXPECT_EQ(row->mic_path, (fx.recordings / (stem + "_mic.ogg")).string());
  EXPECT_EQ(row->sys_path, (fx.recordings / (stem + "_sys.ogg")).string());

  std::this_thread::sleep_for(1000ms);
  auto ms = std::move(*rec).stop();
  ASSERT_TRUE(ms) << ms.error().format_chain();
  row = fx.row(row->id);
  EXPECT_EQ(row->status, RecordingStatus::Finalized);
  EXPECT_EQ(row->duration_ms, std::int64_t(*ms));
  // The duration is the Mic track's (about a second), not the System track's 300 ms.
  EXPECT_GT(*ms, 900u);
  EXPECT_LT(*ms, 1300u);
  auto mic = brindle_test::read_track(row->mic_path);
  auto sys = brindle_test::read_track(row->sys_path);
  EXPECT_NEAR(double(mic.size()), double(*ms) * 48, 960 + 312);
  EXPECT_LT(sys.size(), 48000u * 4 / 10);
}

TEST(Recorder, BothTracksGivingUpStoreTheMicErrorAndReturnItUnderThePipelineContext) {
  brindle_test::RecordingFixture fx;
  auto sim = std::make_shared<SimBackend>();
  sim->set_fallback("sim.mic", failing("pa_stream_connect_record: No such entity (code 5)"));
  sim->set_fallback("sim.loopback", failing("pa_stream_connect_record: Timeout (code 8)"));
  auto engine = fx.engine(sim);
  auto rec = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  ASSERT_TRUE(rec);
  const auto id = rec->recording_id();
  // Eleven attempts 300 ms apart, then each track gives up; the recording waits for stop.
  ASSERT_TRUE(eventually([&] { return sim->opened_count("sim.mic") == 11 && sim->opened_count("sim.loopback") == 11; }));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(sim->opened_count("sim.mic"), 11u);
  EXPECT_EQ(fx.row(id)->status, RecordingStatus::Recording);
  auto ms = std::move(*rec).stop();
  ASSERT_FALSE(ms);
  const std::string mic_text =
      "Mic track: device kept failing to open (11 consecutive invalidations with no frames captured); giving up";
  EXPECT_EQ(ms.error().format_chain(), "track pipeline failed: " + mic_text);
  auto row = fx.row(id);
  EXPECT_EQ(row->status, RecordingStatus::Error);
  EXPECT_EQ(row->error, mic_text);
  EXPECT_FALSE(row->duration_ms);
  // A track that gave up still has a readable, finished file.
  EXPECT_TRUE(brindle::audio::OpusFileReader::open(row->mic_path));
}

TEST(Recorder, AChunkResetsTheFailureCount) {
  brindle_test::RecordingFixture fx;
  auto sim = std::make_shared<SimBackend>();
  // Ten failures, an attempt that delivers a chunk and then fails, nine more failures: eleven
  // in a row would give up, but the chunk started the count again.
  auto attempts = repeat(failing("gone"), 10);
  SimAttempt one = steady(0.1f, 1);
  one.read_error_at_end = "pa_stream_peek: stream ended by the server";
  attempts.push_back(one);
  auto more = repeat(failing("gone"), 9);
  attempts.insert(attempts.end(), more.begin(), more.end());
  sim->script("sim.mic", attempts);
  sim->set_fallback("sim.mic", steady(0.1f));
  auto engine = fx.engine(sim);
  auto rec = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  ASSERT_TRUE(rec);
  ASSERT_TRUE(eventually([&] { return sim->opened_count("sim.mic") >= 21; }, 10000ms));
  std::this_thread::sleep_for(100ms);
  auto ms = std::move(*rec).stop();
  EXPECT_TRUE(ms) << ms.error().format_chain();
}

TEST(Recorder, InvalidationsRestartAtOnceWithoutResettingTheFailureCount) {
  brindle_test::RecordingFixture fx;
  auto sim = std::make_shared<SimBackend>();
  // Ten failures, a device that delivers nothing until invalidated, then the 11th failure.
  auto attempts = repeat(failing("gone"), 10);
  attempts.push_back(SimAttempt{});
  attempts.push_back(failing("gone"));
  sim->script("sim.mic", attempts);
  sim->set_fallback("sim.mic", steady(0.1f));
  auto engine = fx.engine(sim);
  auto rec = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  ASSERT_TRUE(rec);
  ASSERT_TRUE(eventually([&] { return sim->opened_count("sim.mic") == 11; }));
  rec->invalidate_track(TrackKind::Mic);
  rec->invalidate_track(TrackKind::Mic);  // two before the next pass: one restart
  ASSERT_TRUE(eventually([&] { return sim->opened_count("sim.mic") == 12; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sim->opened_count("sim.mic"), 12u);
  auto ms = std::move(*rec).stop();
  ASSERT_FALSE(ms);
  EXPECT_EQ(ms.error().root(),
            "Mic track: device kept failing to open (11 consecutive invalidations with no frames captured); giving up");
}

TEST(Recorder, InvalidationReopensTheTrackOnTheCurrentDefault) {
  brindle_test::RecordingFixture fx;
  auto sim = std::make_shared<SimBackend>();
  sim->set_endpoints({brindle::audio::EndpointInfo{"usb", "USB"}});
  auto engine = fx.engine(sim);
  auto rec = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::string("usb"), false);
  ASSERT_TRUE(rec);
  ASSERT_TRUE(eventually([&] { return sim->opened().size() == 2; }));
  sim->set_loopback(std::string("sim.headphones"));
  rec->invalidate_track(TrackKind::System);
  ASSERT_TRUE(eventually([&] { return sim->opened_count("sim.headphones") == 1; }));
  sim->set_endpoints({});  // the chosen microphone is unplugged
  rec->invalidate_track(TrackKind::Mic);
  ASSERT_TRUE(eventually([&] { return sim->opened_count("sim.mic") == 1; }));
  EXPECT_EQ(sim->opened_count("usb"), 1u);
  EXPECT_TRUE(std::move(*rec).stop());
}

TEST(Recorder, ACaptureThreadThatDiesIsAFailedAttemptAndTheTrackStaysInStepWithTheClock) {
  brindle_test::RecordingFixture fx;
  auto sim = std::make_shared<SimBackend>();
  // The first device runs 400 ms, then its capture thread dies without a final event; the next
  // attempt (after the 300 ms pause) runs on. The gap comes back as silence.
  SimAttempt dies;
  dies.packets = [](std::size_t i) -> std::optional<SimPacket> {
    if (i == 40) throw std::runtime_error("capture crashed");
    return sim_f32_packet(tone(480, 0.5f), 1);
  };
  sim->script("sim.mic", {dies});
  sim->set_fallback("sim.mic", steady(0.5f));
  auto engine = fx.engine(sim);
  auto rec = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  ASSERT_TRUE(rec);
  ASSERT_TRUE(eventually([&] { return sim->opened_count("sim.mic") == 2; }));
  std::this_thread::sleep_for(700ms);
  const double wall_ms = since_t0_ms(*rec);
  auto ms = std::move(*rec).stop();
  ASSERT_TRUE(ms) << ms.error().format_chain();
  auto row = fx.row(fx.storage ? 1 : 0);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, RecordingStatus::Finalized);
  auto mic = brindle_test::read_track(row->mic_path);
  EXPECT_NEAR(double(mic.size()) / 48.0, wall_ms, 60.0);
  // Sound, then about 300 ms of silence, then sound again.
  EXPECT_GT(peak(mic, 48 * 100, 48 * 250), 0.3f);
  EXPECT_LT(peak(mic, 48 * 450, 48 * 200), 0.01f);
  EXPECT_GT(peak(mic, mic.size() - 48 * 200, 48 * 100), 0.3f);
}

TEST(Recorder, ADriftingDeviceClockIsCorrectedToTheRecordingClock) {
  brindle_test::RecordingFixture fx;
  auto sim = std::make_shared<SimBackend>();
  // 470 frames every 10 ms: the device delivers about 2% too little, stamped on the true clock.
  SimAttempt slow;
  slow.packets = sim_steady(tone(470, 0.5f), 10ms);
  sim->set_fallback("sim.mic", slow);
  // The loopback device delivers about 2% too much, stamped on the true clock.
  SimAttempt fast;
  fast.packets = [](std::size_t) -> std::optional<SimPacket> {
    return sim_f32_packet(tone(490, 0.5f), 1);
  };
  sim->set_fallback("sim.loopback", fast);
  auto engine = fx.engine(sim);
  auto rec = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  ASSERT_TRUE(rec);
  std::this_thread::sleep_for(2500ms);
  const double wall_ms = since_t0_ms(*rec);
  auto ms = std::move(*rec).stop();
  ASSERT_TRUE(ms);
  auto row = fx.row(1);
  auto mic = brindle_test::read_track(row->mic_path);
  auto sys = brindle_test::read_track(row->sys_path);
  // Without correction they would be 50 ms short and long; both stay within the dead band, a
  // packet and a frame of the clock.
  EXPECT_NEAR(double(mic.size()) / 48.0, wall_ms, 60.0);
  EXPECT_NEAR(double(sys.size()) / 48.0, wall_ms, 60.0);
}

TEST(Recorder, ALongGapInTheDeviceDataComesBackAsSilence) {
  brindle_test::RecordingFixture fx;
  auto sim = std::make_shared<SimBackend>();
  // 300 ms of sound, nothing for 1.5 s, then sound again: the device stamps the packet after the
  // gap with its true time.
  SimAttempt gap;
  gap.packets = [](std::size_t i) -> std::optional<SimPacket> {
    SimPacket p = sim_f32_packet(tone(480, 0.5f), 1);
    if (i == 30) p.after = 1500ms;
    return p;
  };
  sim->set_fallback("sim.mic", gap);
  auto engine = fx.engine(sim);
  auto rec = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  ASSERT_TRUE(rec);
  std::this_thread::sleep_for(2300ms);
  const double wall_ms = since_t0_ms(*rec);
  ASSERT_TRUE(std::move(*rec).stop());
  auto mic = brindle_test::read_track(fx.row(1)->mic_path);
  EXPECT_NEAR(double(mic.size()) / 48.0, wall_ms, 60.0);
  EXPECT_GT(peak(mic, 48 * 50, 48 * 200), 0.3f);
  EXPECT_LT(peak(mic, 48 * 400, 48 * 1300), 0.01f);
  EXPECT_GT(peak(mic, 48 * 1900, 48 * 200), 0.3f);
}

TEST(Recorder, StartFailures) {
  brindle_test::RecordingFixture fx;
  auto sim = std::make_shared<SimBackend>();
  sim->set_connect_error("pa_context_connect: Connection refused (code 6)");
  auto engine = fx.engine(sim);
  auto no_server = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error().format_chain(), "sound server unavailable: pa_context_connect: Connection refused (code 6)");
  EXPECT_FALSE(std::filesystem::exists(fx.recordings));

  sim->set_connect_error(std::nullopt);
  std::ofstream(fx.dir / "file") << "x";
  ASSERT_TRUE(engine.set_recordings_dir(fx.dir / "file" / "recordings"));
  auto no_folder = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().format_chain(), "Not a directory (os error 20)");
  auto rows = brindle::storage::list_recording_rows(*fx.storage);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());

  // The System track's thread cannot start: the Mic track is stopped again and the row, which
  // exists by then, is marked failed at once.
  ASSERT_TRUE(engine.set_recordings_dir(fx.recordings));
  sim->set_fallback("sim.mic", steady(0.25f));
  std::optional<brindle::ScopedSpawnFailure> second_fails(std::in_place, 2,
                                                          "Resource temporarily unavailable (os error 11)");
  auto no_thread = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  second_fails.reset();
  ASSERT_FALSE(no_thread);
  EXPECT_EQ(no_thread.error().format_chain(),
            "failed to spawn thread: Resource temporarily unavailable (os error 11)");
  rows = brindle::storage::list_recording_rows(*fx.storage);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  auto row = fx.row(rows->front().id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, RecordingStatus::Error);
  EXPECT_EQ(row->error, "failed to spawn thread: Resource temporarily unavailable (os error 11)");
}

TEST(Recorder, AssigningANewRecorderStopsAndJoinsTheOneItReplaces) {
  brindle_test::RecordingFixture fx;
  auto sim = std::make_shared<SimBackend>();
  sim->set_fallback("sim.mic", steady(0.25f));
  sim->set_fallback("sim.loopback", steady(0.5f));
  auto engine = fx.engine(sim);
  auto first = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  ASSERT_TRUE(first) << first.error().format_chain();
  std::optional<Recorder> current(std::move(*first));
  const auto first_id = current->recording_id();
  std::this_thread::sleep_for(400ms);

  auto second = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  ASSERT_TRUE(second) << second.error().format_chain();
  current = std::move(*second);
  // By now the first recorder's tracks have ended: their files are finished (a running track has
  // nothing on disk yet before its first five-second flush), and its row waits for recovery as a
  // dropped recorder's does.
  const auto old_row = fx.row(first_id);
  ASSERT_TRUE(old_row);
  EXPECT_EQ(old_row->status, RecordingStatus::Recording);
  EXPECT_GT(brindle_test::read_track(old_row->mic_path).size(), 48u * 300);
  EXPECT_GT(brindle_test::read_track(old_row->sys_path).size(), 48u * 300);

  std::this_thread::sleep_for(200ms);
  auto ms = std::move(*current).stop();
  ASSERT_TRUE(ms) << ms.error().format_chain();
  EXPECT_EQ(fx.row(current->recording_id())->status, RecordingStatus::Finalized);
}

TEST(TrackPipeline, AnUncreatableFileEndsTheTrackBeforeAnyCapture) {
  brindle_test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  SimBackend sim;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto invalidate = std::make_shared<std::atomic<bool>>(false);
  auto r = run_track_pipeline(sim, TrackKind::Mic, dir / "file" / "x_mic.ogg", std::uint64_t(brindle::qpc_now_ns()), stop,
                              invalidate, std::nullopt);
  EXPECT_FALSE(r);
  EXPECT_TRUE(sim.opened().empty());
}
