#pragma once
// The recording-lifecycle guard: the lifecycle operations run one after another under the
// outermost lock of the state.
#include <type_traits>
#include <utility>

#include "brindle/app/app_state.hpp"
#include "brindle/error.hpp"

namespace brindle::app {

inline constexpr const char* kLifecyclePoisoned = "recording lifecycle lock poisoned";
inline constexpr const char* kApplicationExiting = "application is exiting";

// Runs `operation` holding recording_lifecycle and returns its result (an operation without a
// result gives Status). A poisoned lock answers "recording lifecycle lock poisoned" (also while
// exiting); with `refuse_while_exiting`, a set `exiting` answers "application is exiting"; both
// without running anything. An exception from the operation poisons the lock for good and goes
// on to the caller.
template <class Operation>
auto with_recording_lifecycle(AppState& state, bool refuse_while_exiting, Operation&& operation) {
  using Raw = std::invoke_result_t<Operation&>;
  using Out = std::conditional_t<std::is_void_v<Raw>, Status, Raw>;
  auto lock = state.recording_lifecycle.lock();
  if (!lock) return Out(fail(kLifecyclePoisoned));
  // Read after the lock is taken: the exit handler sets the flag before it waits for the lock.
  if (refuse_while_exiting && state.exiting.load()) return Out(fail(kApplicationExiting));
  if constexpr (std::is_void_v<Raw>) {
    operation();
    return Out{};
  } else {
    return Out(operation());
  }
}

}  // namespace brindle::app
