#pragma once
// Scene changes of a video recording, in milliseconds from its start.
#include <cstdint>

#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::storage {

// Fails with the foreign-key error when the recording has no row.
Status add_scene_mark(Storage& storage, std::int64_t recording_id, std::int64_t t_ms);

}  // namespace brindle::storage
