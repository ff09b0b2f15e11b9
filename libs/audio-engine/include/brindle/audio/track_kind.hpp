#pragma once
// The two tracks of a recording.
#include <cstdint>
#include <string_view>

namespace brindle::audio {

enum class TrackKind : std::uint8_t {
  Mic = 0,     // microphone capture
  System = 1,  // loopback of the default output
};

// "Mic" or "System": the word used in error texts.
std::string_view track_kind_word(TrackKind kind);

}  // namespace brindle::audio
