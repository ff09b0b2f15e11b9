// Any bytes as a track file: the reader must end or fail, never crash, hang or grow without bound.
#include <brindle/audio/decode.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = brindle::audio::OpusFileReader::from_bytes({data, data + size});
  if (!reader) return 0;
  // Small blocks as well as large ones go through the buffer's compaction.
  const std::size_t max = size > 0 && (data[0] & 1) ? 700 : 48'000;
  for (;;) {
    auto block = reader->read(max);
    if (!block || !*block) break;
    if ((*block)->empty() || (*block)->size() > max) __builtin_trap();
  }
  return 0;
}
