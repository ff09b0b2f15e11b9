/*
 * Checks the microphone level meter that AppState runs on its own thread. start_mic_level looks at
 * the recording slot, stops an earlier meter, reads the chosen device and starts a thread that
 * sends "mic-level" events to the app handle; stop_mic_level ends that thread and empties
 * mic_level_session. A zero level closes the stream of events, so a display does not stay at the
 * last value. One fixture scripts a simulated microphone, the other plays steady samples through a
 * real sound server.
 */
#include "brindle/app/mic_level.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "brindle/app/app_state.hpp"
#include "brindle/app/panic.hpp"
#include "brindle/app/recording_settings.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle/audio/sim_backend.hpp"
#include "brindle/thread.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/pulse_fixture.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "state_slots.hpp"
#include "state_fixture.hpp"

namespace brindle::app {
namespace {

using state_test::meter_in_slot;

using namespace std::chrono_literals;
using brindle_test::eventually;
using testing::RecordingAppHandle;

// Compared as raw text, so it also fixes the JSON form in which the zero is sent.
constexpr const char* kZero = R"({"level":0.0})";

// Keeps the order and number of the events, so an index into the result is also an index into
// payloads("mic-level").
std::vector<float> levels(const RecordingAppHandle& handle) {
  std::vector<float> out;
  for (const auto& p : handle.payloads("mic-level")) out.push_back(nlohmann::json::parse(p).at("level").get<float>());
  return out;
}

// Searches the whole history on each try, so a level that came and went between two tries still
// counts. The margin accepts 0.23 to 0.27 for 0.25.
bool heard(const RecordingAppHandle& handle, float level) {
  return eventually([&] {
    for (float v : levels(handle))
      if (std::abs(v - level) < 0.02f) return true;
    return false;
  });
}

// A state on a simulated sound system whose microphone behaves as the test scripts it, with
// the handle stored.
struct MicLevel : state_test::StateFixture {
  std::shared_ptr<audio::SimBackend> sim = std::make_shared<audio::SimBackend>();
  std::shared_ptr<RecordingAppHandle> handle = std::make_shared<RecordingAppHandle>();
  // The microphone is scripted before the state exists. This function returns a value, so it
  // cannot use ASSERT: a failed init is recorded by EXPECT and returned as null, which callers
  // must check before use.
  std::shared_ptr<AppState> start_on_sim(std::optional<audio::SimAttempt> mic = std::nullopt) {
    if (mic) sim->set_fallback("sim.mic", *mic);
    auto setup = quiet_setup();
    setup.audio_backend = sim;
    auto state = AppState::init(data, std::move(setup));
    EXPECT_TRUE(state) << state.error().format_chain();
    if (!state) return nullptr;
    (*state)->set_app_handle(handle);
    return *state;
  }
};

TEST_F(MicLevel, SendsEveryLevelThenExactlyOneZeroWhenStopped) {
  audio::SimAttempt steady;
  // The level is the largest absolute sample: 0.25, -0.5 and 0.125 give 0.5, where a signed
  // maximum would give 0.25.
  steady.packets = audio::sim_steady({0.25f, -0.5f, 0.125f}, 10ms);
  auto state = start_on_sim(steady);
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->start_mic_level());
  ASSERT_TRUE(handle->wait_for("mic-level", 5, 20s));
  state->stop_mic_level();
  EXPECT_FALSE(meter_in_slot(*state));
  auto payloads = handle->payloads("mic-level");
  // Five events were waited for and the stop adds the closing zero, hence at least six.
  ASSERT_GE(payloads.size(), 6u);
  EXPECT_EQ(payloads.back(), kZero);
  EXPECT_EQ(payloads[payloads.size() - 2], R"({"level":0.5})");
  // The stop must not return before the thread has sent its last event, so the count has to stay
  // the same during this wait.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(handle->payloads("mic-level").size(), payloads.size());
  state->stop_mic_level();  // nothing running
}

// The device is opened on the meter's thread, so the start succeeds even though opening fails. The
// thread then sends its closing zero and ends by itself.
TEST_F(MicLevel, ADeviceThatCannotOpenGivesOneZeroAndALaterStopSucceeds) {
  audio::SimAttempt broken;
  broken.open_error = "pa_stream_connect_record: No such entity";
  auto state = start_on_sim(broken);
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->start_mic_level());
  ASSERT_TRUE(handle->wait_for("mic-level", 1, 20s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(handle->payloads("mic-level"), std::vector<std::string>{kZero});
  EXPECT_TRUE(meter_in_slot(*state));  // the ended thread waits for its stop
  state->stop_mic_level();
  EXPECT_FALSE(meter_in_slot(*state));
}

// The steps of a start are checked in order. The recording check comes before the old meter is
// stopped; reading the setting and starting the thread come after it, so a failure there leaves no
// meter running.
TEST_F(MicLevel, RefusalsAndFailuresOfTheStartLeaveNoMeter) {
  auto state = start_on_sim();
  ASSERT_TRUE(state);

  // During a recording: refused, the running meter left alone.
  ASSERT_TRUE(state->start_mic_level());
  ASSERT_TRUE(state_test::place_recording(*state));
  EXPECT_EQ(state->start_mic_level().error().format_chain(), "нельзя проверять микрофон во время записи");
  EXPECT_TRUE(meter_in_slot(*state));
  state_test::finish_placed_recording(*state);

  {
    // Makes one thread start fail inside this block, so that the start further down can succeed
    // again.
    ScopedSpawnFailure no_threads(1, "Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(state->start_mic_level().error().format_chain(),
              "не удалось запустить проверку микрофона: Resource temporarily unavailable (os error 11)");
  }
  EXPECT_FALSE(meter_in_slot(*state));  // the old meter was stopped first

  // An unreadable setting: its own text, and the meter stopped before stays stopped.
  ASSERT_TRUE(state->start_mic_level());
  // A blob in place of text makes the setting unreadable. The expected message is taken from
  // load_mic_device itself, which shows that the start passes it on without adding words.
  state_test::exec_sql(db_path(), "INSERT OR REPLACE INTO settings VALUES ('mic_device_id', x'00')");
  auto expected = load_mic_device(*state->storage);
  ASSERT_FALSE(expected);
  EXPECT_EQ(state->start_mic_level().error().format_chain(), expected.error().format_chain());
  EXPECT_FALSE(meter_in_slot(*state));
}

TEST_F(MicLevel, AMeterThreadThatPanicsIsStillStoppedAndAPoisonedSlotFailsTheCalls) {
  handle->on_emit([](std::string_view, const std::string&) { throw std::runtime_error("bridge torn down"); });
  auto state = start_on_sim();
  ASSERT_TRUE(state);
  brindle_test::StderrCapture err;
  ASSERT_TRUE(state->start_mic_level());
  // Gives the meter time to send its first event and hit the throwing callback before it is
  // stopped.
  std::this_thread::sleep_for(200ms);
  state->stop_mic_level();
  EXPECT_EQ(err.take(), "brindle: mic-level thread panicked: bridge torn down\n");
  EXPECT_FALSE(meter_in_slot(*state));

  // A poisoned slot reaches the caller in two ways: the start returns it as an error, while the
  // stop throws Panic with the same text.
  state_test::poison(state->mic_level_session);
  EXPECT_EQ(state->start_mic_level().error().format_chain(), "mic_level_session lock poisoned");
  try {
    state->stop_mic_level();
    // Reached if the stop returns normally, which must count as a failure.
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "mic_level_session lock poisoned");
  }
}

// Every emit refused, as by a shell whose page is gone.
struct RefusingHandle : RecordingAppHandle {
  // Atomic because emit runs on the meter's thread while the test reads the count.
  std::atomic<int> refused{0};
  Status emit(std::string_view, std::string) override {
    ++refused;
    return fail("webview gone");
  }
};

TEST_F(MicLevel, RefusedEmitsAreIgnoredWithoutALogLine) {
  auto state = start_on_sim();
  ASSERT_TRUE(state);
  auto refusing = std::make_shared<RefusingHandle>();
  // Replaces the handle stored by start_on_sim. This has to happen before the start, because a
  // running meter does not pick up a handle stored later.
  state->set_app_handle(refusing);
  brindle_test::StderrCapture err;
  ASSERT_TRUE(state->start_mic_level());
  // Three refusals in a row show that a failed emit does not end the meter.
  ASSERT_TRUE(eventually([&] { return refusing->refused >= 3; }));
  const int before_stop = refusing->refused;
  state->stop_mic_level();
  EXPECT_GT(refusing->refused, before_stop);  // the last zero was tried too
  EXPECT_EQ(err.take(), "");
  EXPECT_FALSE(meter_in_slot(*state));
}

TEST_F(MicLevel, APoisonedRecordingSlotFailsTheStart) {
  auto state = start_on_sim();
  ASSERT_TRUE(state);
  // The start has to read the recording slot to know whether a recording runs; when it cannot, it
  // gives up before any meter is placed.
  state_test::poison(state->active_recording);
  EXPECT_EQ(state->start_mic_level().error().format_chain(), "active_recording lock poisoned");
  EXPECT_FALSE(meter_in_slot(*state));
}

// 48 kHz mono samples of one level for `seconds`.
std::vector<std::int16_t> steady_samples(std::int16_t value, int seconds) {
  return std::vector<std::int16_t>(std::size_t(48000) * seconds, value);
}

// Unlike start_on_sim, this stores no app handle, so each test decides whether the handle comes
// before or after the meter's start.
struct MicLevelOnPulse : state_test::StateFixture {
  std::shared_ptr<AppState> start_on_pulse() {
    auto setup = quiet_setup();
    setup.audio_backend = nullptr;  // the sound server of the test command
    auto state = AppState::init(data, std::move(setup));
    EXPECT_TRUE(state) << state.error().format_chain();
    return state ? *state : nullptr;
  }
};

TEST_F(MicLevelOnPulse, MeasuresTheChosenMicrophoneAndARestartReadsTheSettingAnew) {
  BRINDLE_REQUIRE_PULSE();
  // Full scale for 16-bit samples is 32768, so 8192 is 0.25 and 24576 is 0.75.
  brindle_test::PipeMic quiet(dir.path(), steady_samples(8192, 60));  // 0.25
  brindle_test::PipeMic loud(dir.path(), steady_samples(24576, 60));  // 0.75
  ASSERT_TRUE(quiet.loaded() && loud.loaded());
  auto state = start_on_pulse();
  ASSERT_TRUE(state);
  auto handle = std::make_shared<RecordingAppHandle>();
  state->set_app_handle(handle);

  ASSERT_TRUE(save_mic_device(*state->storage, quiet.source_name()));
  ASSERT_TRUE(state->start_mic_level());
  ASSERT_TRUE(heard(*handle, 0.25f));
  ASSERT_TRUE(save_mic_device(*state->storage, loud.source_name()));
  // No stop comes before this second start: the start itself ends the first meter and reads the
  // newly saved device.
  ASSERT_TRUE(state->start_mic_level());
  ASSERT_TRUE(heard(*handle, 0.75f));
  state->stop_mic_level();
  const auto payloads = handle->payloads("mic-level");
  EXPECT_EQ(payloads.back(), kZero);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(handle->payloads("mic-level").size(), payloads.size());

  // The first meter ended (its last zero) before the second measured anything.
  const auto seen = levels(*handle);
  std::size_t last_quiet = 0, first_loud = seen.size();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Neither meter may report more than the louder microphone gives; the two sources added
    // together would come near 1.0.
    EXPECT_LE(seen[i], 0.76f);
    if (std::abs(seen[i] - 0.25f) < 0.02f) last_quiet = i;
    if (std::abs(seen[i] - 0.75f) < 0.02f && first_loud == seen.size()) first_loud = i;
  }
  // Leaves room for at least one event between the two microphones. With levels 0.25, 0.25, 0.0,
  // 0.75, last_quiet is 1 and first_loud is 3, and event 2 must be the first meter's closing zero.
  ASSERT_LT(last_quiet + 1, first_loud);
  EXPECT_EQ(payloads[last_quiet + 1], kZero);
}

TEST_F(MicLevelOnPulse, StartedBeforeTheHandleIsStoredItSendsNothingNotEvenTheZero) {
  BRINDLE_REQUIRE_PULSE();
  brindle_test::PipeMic mic(dir.path(), steady_samples(16384, 30));
  ASSERT_TRUE(mic.loaded());
  auto state = start_on_pulse();
  ASSERT_TRUE(state);
  ASSERT_TRUE(save_mic_device(*state->storage, mic.source_name()));
  ASSERT_TRUE(state->start_mic_level());
  auto handle = std::make_shared<RecordingAppHandle>();
  state->set_app_handle(handle);  // too late for the running meter
  std::this_thread::sleep_for(500ms);
  state->stop_mic_level();
  EXPECT_TRUE(handle->events().empty());
}

}  // namespace
}  // namespace brindle::app
