#pragma once
// The Range header of a media request, read as RFC 9110 allows a server that serves single
// ranges only: one satisfiable range gives that part, one past the end gives 416, and anything
// else (malformed, another unit, several ranges) is ignored in favour of the whole file.
#include <cstdint>
#include <optional>
#include <string_view>

namespace brindle::app {

struct ByteRange {
  enum class Kind { Whole, Part, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;  // Part: first and last byte, both inside the file
  std::uint64_t last = 0;
};

// `header` is the Range field's value, none when the request has no such field; `size` the file's.
ByteRange resolve_byte_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace brindle::app
