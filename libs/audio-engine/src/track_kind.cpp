/*
 * Names a track for messages; whatever is not Mic reads as System.
 */
#include "brindle/audio/track_kind.hpp"

namespace brindle::audio {

std::string_view track_kind_word(TrackKind kind) { return kind == TrackKind::Mic ? "Mic" : "System"; }

}  // namespace brindle::audio
