/*
 * Adds one scene change row per call; repeating a time adds a second row.
 */
#include "brindle/storage/scene_marks.hpp"

#include "statement.hpp"

namespace brindle::storage {

Status add_scene_mark(Storage& storage, std::int64_t recording_id, std::int64_t t_ms) {
  return detail::execute_locked(storage, "INSERT INTO scene_marks (recording_id, t_ms) VALUES (?1, ?2)", recording_id, t_ms);
}

}  // namespace brindle::storage
