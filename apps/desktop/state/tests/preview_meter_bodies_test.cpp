/*
 * Drives the four preview and microphone-meter bodies through two bad situations: an application
 * that is already exiting, and a poisoned lock. Each case builds its own state from the fixture
 * and judges the bodies by their error text, the meter slot and the recording_lifecycle lock.
 * Order matters in both tests, because a meter must run before the exit flag is set and a panic
 * changes every later answer.
 */
#include "brindle/app/preview_meter_bodies.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "brindle/app/panic.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "state_fixture.hpp"
#include "state_slots.hpp"

namespace brindle::app {
namespace {

using state_test::meter_in_slot;

using PreviewMeterBodies = state_test::StateFixture;

TEST_F(PreviewMeterBodies, OnceExitingTheStartsRefuseAndTheStopsStillRun) {
  auto state = start();
  ASSERT_TRUE(state);
  auto handle = std::make_shared<testing::RecordingAppHandle>();
  state->set_app_handle(handle);
  ASSERT_TRUE(start_mic_level_body(*state));
  ASSERT_TRUE(meter_in_slot(*state));

  // Set only now, because the meter started above gives the refused start something to leave alone
  // and the later stop something to end.
  state->exiting = true;
  EXPECT_EQ(start_preview_body(*state, "0x1").error().format_chain(), "application is exiting");
  EXPECT_EQ(start_mic_level_body(*state).error().format_chain(), "application is exiting");
  EXPECT_TRUE(meter_in_slot(*state));  // a refused start stopped nothing
  EXPECT_TRUE(stop_preview_body(*state));
  EXPECT_TRUE(stop_mic_level_body(*state));
  EXPECT_FALSE(meter_in_slot(*state));
  // The refusals came back as error values, so no exception unwound through the guard and its lock
  // stays usable.
  EXPECT_FALSE(state->recording_lifecycle.is_poisoned());
}

TEST_F(PreviewMeterBodies, APoisonedSlotPanicsThroughTheStopsBodyAndThenAllFourAnswerPoisoned) {
  struct Case {
    const char* slot;
    void (*poison_slot)(AppState&);
    Status (*start_body)(AppState&);
    Status (*stop_body)(AppState&);
  } cases[] = {
      {"preview_session", [](AppState& s) { state_test::poison(s.preview_session); },
       [](AppState& s) { return start_preview_body(s, "0x1"); }, stop_preview_body},
      {"mic_level_session", [](AppState& s) { state_test::poison(s.mic_level_session); }, start_mic_level_body,
       stop_mic_level_body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    auto state = start();
    ASSERT_TRUE(state);
    c.poison_slot(*state);
    // The start has an error result; the stop has none and panics through the guard.
    EXPECT_EQ(c.start_body(*state).error().format_chain(), std::string(c.slot) + " lock poisoned");
    // The start has to run before the stop: once the stop has panicked, the start would report the
    // lifecycle lock and no longer name the slot.
    EXPECT_FALSE(state->recording_lifecycle.is_poisoned());
    try {
      (void)c.stop_body(*state);
      ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
      EXPECT_EQ(p.what(), std::string(c.slot) + " lock poisoned");
    }
    EXPECT_TRUE(state->recording_lifecycle.is_poisoned());

    state->exiting = true;  // poison wins
    for (const Status& answer : {start_preview_body(*state, "0x1"), stop_preview_body(*state),
                                 start_mic_level_body(*state), stop_mic_level_body(*state)})
      EXPECT_EQ(answer.error().format_chain(), "recording lifecycle lock poisoned");
    EXPECT_FALSE(meter_in_slot(*state));
  }
}

}  // namespace
}  // namespace brindle::app
