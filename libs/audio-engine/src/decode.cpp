/*
 * Turns an Ogg/Opus file, or the same bytes held in memory, back into 48 kHz mono float samples.
 * Pages are cut into packets, packets are decoded one at a time, and the decoded samples collect
 * in a buffer that read() hands out in blocks of the size asked for. The first two packets are
 * headers: the first supplies the number of leading samples to drop, the second is passed over.
 * Packet data and decoded samples travel as views into reused buffers, so each must be consumed
 * before the next call on the object that returned it. A file cut off inside a page ends normally,
 * while lost sync, a bad checksum or a missing page is an error.
 */
#include "brindle/audio/decode.hpp"

#include <brindle/encoding.hpp>
#include <fcntl.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brindle::audio {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Far above the 4000 bytes an Opus packet of ours takes; a packet still growing past this is a
// corrupt file, and is not gathered in memory page after page.
constexpr long kMaxOggPacketBytes = 64 * 1024;

Error opus_error(const char* call, int code) {
  return Error(fmt::format("{}: {} ({})", call, opus_strerror(code), code));
}

}  // namespace

// ---- OggPacketReader

struct OggPacketReader::State {
  int fd = -1;
  std::vector<std::uint8_t> bytes;  // the source when reading from memory
  std::size_t bytes_pos = 0;
  // Set by a read of zero bytes. The page loop then goes round once more to judge what is left in
  // the sync buffer.
  bool end_of_file = false;

  ogg_sync_state sync{};
  ogg_stream_state stream{};
  bool stream_started = false;
  std::uint32_t serial = 0;
  // Granule position of the page taken in last. next() gives it to each packet it returns,
  // including packets that are not the last to end on that page.
  std::int64_t page_granule = -1;

  State() { ogg_sync_init(&sync); }
  ~State() {
    ogg_sync_clear(&sync);
    // The stream is initialised when the first page arrives, so it is cleared only if that
    // happened.
    if (stream_started) ogg_stream_clear(&stream);
    if (fd >= 0) ::close(fd);
  }

  // More bytes into the sync buffer; 0 at the end of the source.
  Result<std::size_t> fill() {
    // libogg lends this space, and the bytes put there do not count until ogg_sync_wrote reports
    // how many arrived.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(kReadChunk));
    if (!buffer) return fail("ogg_sync_buffer failed");
    std::size_t n = 0;
    if (fd >= 0) {
      ssize_t got;
      do {
        // A read interrupted by a signal has moved no data and is simply repeated.
        got = ::read(fd, buffer, kReadChunk);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return fail(os_error(errno));
      n = static_cast<std::size_t>(got);
    } else {
      // At the end of the bytes n becomes 0, which callers see just like the end of a file.
      n = std::min(kReadChunk, bytes.size() - bytes_pos);
      if (n > 0) std::memcpy(buffer, bytes.data() + bytes_pos, n);
      bytes_pos += n;
    }
    ogg_sync_wrote(&sync, static_cast<long>(n));
    return n;
  }

  // The next page: 1 a page, 0 the end of the file (a page cut off by it included).
  Result<int> next_page(ogg_page& page) {
    for (;;) {
      // libogg skips over garbage and bad pages to the next capture pattern without saying why;
      // here either is the end of trust in the file, so tell them apart before it does.
      const long unread = sync.fill - sync.returned;
      // This is worked out before ogg_sync_pageout, which moves the read position when it skips
      // data. With fewer than 4 unread bytes the pattern cannot be judged yet and counts as good.
      const bool pattern_ok = unread < 4 || std::memcmp(sync.data + sync.returned, "OggS", 4) == 0;
      int r = ogg_sync_pageout(&sync, &page);
      if (r == 1) return 1;
      if (r < 0) {
        if (!pattern_ok) return fail("lost sync: capture pattern is not \"OggS\"");
        return fail("ogg page checksum mismatch");
      }
      if (end_of_file) {
        // What is left must be the start of a page the end of the file cut off.
        const long left = std::min(unread, 4L);
        // Leftover bytes "Og" match the beginning of the pattern and count as a cut-off page,
        // giving a normal end. Leftover bytes "xy" give the lost sync error.
        if (left > 0 && std::memcmp(sync.data + sync.returned, "OggS", static_cast<std::size_t>(left)) != 0)
          return fail("lost sync: capture pattern is not \"OggS\"");
        return 0;
      }
      std::size_t n = BRINDLE_TRY(fill());
      if (n == 0) end_of_file = true;
    }
  }
};

OggPacketReader::OggPacketReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
OggPacketReader::~OggPacketReader() = default;
OggPacketReader::OggPacketReader(OggPacketReader&&) noexcept = default;
OggPacketReader& OggPacketReader::operator=(OggPacketReader&&) noexcept = default;

Result<OggPacketReader> OggPacketReader::open(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (state->fd < 0) return fail(os_error(errno));
  return OggPacketReader(std::move(state));
}

OggPacketReader OggPacketReader::from_bytes(std::vector<std::uint8_t> bytes) {
  auto state = std::make_unique<State>();
  state->bytes = std::move(bytes);
  return OggPacketReader(std::move(state));
}

// Packets already complete in the stream are handed out first, and a new page is taken in when
// none is left. A packet may span pages, in which case the loop goes round until its last page is
// in. The returned data points into libogg's stream buffer and holds until the next call.
Result<std::optional<OggPacket>> OggPacketReader::next() {
  State& s = *state_;
  for (;;) {
    if (s.stream_started) {
      ogg_packet op;
      int r = ogg_stream_packetout(&s.stream, &op);
      if (r == 1) {
        if (op.bytes > kMaxOggPacketBytes) return fail(fmt::format("ogg packet larger than {} bytes", kMaxOggPacketBytes));
        return OggPacket{{op.packet, static_cast<std::size_t>(op.bytes)}, s.page_granule, op.e_o_s != 0};
      }
      if (r < 0) return fail("ogg stream has a gap: a page is missing");
      // Every whole packet is out: what the stream still holds is the start of the next one.
      if (s.stream.body_fill - s.stream.body_returned > kMaxOggPacketBytes)
        return fail(fmt::format("ogg packet larger than {} bytes", kMaxOggPacketBytes));
    }
    ogg_page page;
    // At the end of the source, the start of a packet whose remaining pages never came is dropped
    // without an error.
    if (BRINDLE_TRY(s.next_page(page)) == 0) return std::nullopt;
    const auto serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
    if (!s.stream_started) {
      // The first page decides which stream is read, and a later page with another serial number
      // is refused below.
      ogg_stream_init(&s.stream, static_cast<int>(serial));
      s.stream_started = true;
      s.serial = serial;
    } else if (serial != s.serial) {
      return fail(fmt::format("ogg page of stream {:08x} inside stream {:08x}", serial, s.serial));
    }
    // A foreign serial number has been ruled out above, which leaves the page version as the cause
    // to report.
    if (ogg_stream_pagein(&s.stream, &page) != 0) {
      return fail(fmt::format("ogg page version {} is not supported", ogg_page_version(&page)));
    }
    s.page_granule = ogg_page_granulepos(&page);
  }
}

std::uint32_t read_pre_skip(std::span<const std::uint8_t> packet) {
  // Bytes 10 and 11 are both read, so at least 12 bytes are needed. A shorter packet, or one
  // without the "OpusHead" mark, yields 0 and no samples are skipped.
  if (packet.size() <= 11 || std::memcmp(packet.data(), "OpusHead", 8) != 0) return 0;
  // The value is little-endian: bytes 0x38 and 0x01 give 56 + 256 = 312.
  return static_cast<std::uint32_t>(packet[10]) | (static_cast<std::uint32_t>(packet[11]) << 8);
}

// ---- OpusMonoDecoder

struct OpusMonoDecoder::State {
  OpusDecoder* decoder = nullptr;
  // decode() returns a view into this array, and the next decode overwrites it. The state lives on
  // the heap, so moving the decoder object leaves the view valid.
  float pcm[kDecodeBufferSamples];
  ~State() {
    if (decoder) opus_decoder_destroy(decoder);
  }
};

OpusMonoDecoder::OpusMonoDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpusMonoDecoder::~OpusMonoDecoder() = default;
OpusMonoDecoder::OpusMonoDecoder(OpusMonoDecoder&&) noexcept = default;
OpusMonoDecoder& OpusMonoDecoder::operator=(OpusMonoDecoder&&) noexcept = default;

Result<OpusMonoDecoder> OpusMonoDecoder::create() {
  auto state = std::make_unique<State>();
  int err = OPUS_OK;
  state->decoder = opus_decoder_create(48000, 1, &err);
  if (err != OPUS_OK || !state->decoder) return fail(opus_error("opus_decoder_create", err));
  return OpusMonoDecoder(std::move(state));
}

Result<std::span<const float>> OpusMonoDecoder::decode(std::span<const std::uint8_t> packet) {
  // The size limit counts samples per channel, which for mono is the whole buffer. A packet that
  // would decode to more comes back as a negative code, not as cut audio.
  int n = opus_decode_float(state_->decoder, packet.data(), static_cast<opus_int32>(packet.size()), state_->pcm,
                            static_cast<int>(kDecodeBufferSamples), 0);
  if (n < 0) return fail(opus_error("opus_decode_float", n));
  return std::span<const float>(state_->pcm, static_cast<std::size_t>(n));
}

// ---- OpusFileReader

struct OpusFileReader::State {
  // Decoded samples not yet handed out: those from `head` on.
  std::vector<float> decoded;
  std::size_t head = 0;
  std::optional<OggPacketReader> packets;
  std::optional<OpusMonoDecoder> decoder;
  std::uint32_t header_packets_seen = 0;
  std::uint32_t pre_skip_left = 0;
  bool end_of_stream = false;

  std::size_t buffered() const { return decoded.size() - head; }

  // The caller must not ask for more than buffered(). Handed-out samples are erased once they make
  // up half of the buffer, so that not every block moves the rest down. With 3000 samples and
  // blocks of 1000, the first take just sets head to 1000, while the second reaches 2000, erases
  // them and leaves 1000 with head at 0.
  std::vector<float> take(std::size_t count) {
    std::vector<float> block(decoded.begin() + static_cast<std::ptrdiff_t>(head),
                             decoded.begin() + static_cast<std::ptrdiff_t>(head + count));
    head += count;
    // Keeps the buffer within about one block plus one packet.
    if (head == decoded.size()) {
      decoded.clear();
      head = 0;
    } else if (head >= decoded.size() / 2) {
      decoded.erase(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
    return block;
  }
};

OpusFileReader::OpusFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpusFileReader::~OpusFileReader() = default;
OpusFileReader::OpusFileReader(OpusFileReader&&) noexcept = default;
OpusFileReader& OpusFileReader::operator=(OpusFileReader&&) noexcept = default;

Result<OpusFileReader> OpusFileReader::open(const std::filesystem::path& path) {
  auto packets = OggPacketReader::open(path);
  if (!packets) return fail(std::move(packets).error().context("open " + path_to_text_lossy(path)));
  auto state = std::make_unique<State>();
  state->packets.emplace(std::move(*packets));
  state->decoder.emplace(BRINDLE_TRY_CTX(OpusMonoDecoder::create(), "create opus decoder"));
  return OpusFileReader(std::move(state));
}

Result<OpusFileReader> OpusFileReader::from_bytes(std::vector<std::uint8_t> bytes) {
  auto state = std::make_unique<State>();
  state->packets.emplace(OggPacketReader::from_bytes(std::move(bytes)));
  state->decoder.emplace(BRINDLE_TRY_CTX(OpusMonoDecoder::create(), "create opus decoder"));
  return OpusFileReader(std::move(state));
}

// Blocks hold exactly max samples until the stream ends; the last may be shorter, and after it
// comes an empty optional. With max 1000 and packets of 960 samples, two packets are decoded to
// reach 1920, 1000 are returned and 920 wait for the next call.
Result<std::optional<std::vector<float>>> OpusFileReader::read(std::size_t max) {
  // An empty block would read as neither samples nor the end, and a caller's loop would spin.
  if (max == 0) return fail("read block size must be greater than zero");
  State& s = *state_;
  for (;;) {
    if (s.buffered() >= max || s.end_of_stream) {
      if (s.buffered() == 0) return std::optional<std::vector<float>>();
      return std::optional<std::vector<float>>(s.take(std::min(s.buffered(), max)));
    }
    auto packet = BRINDLE_TRY_CTX(s.packets->next(), "read ogg packet");
    if (!packet) {
      // Going round again lets the samples still buffered come out before the end is reported.
      s.end_of_stream = true;
      continue;
    }
    if (s.header_packets_seen == 0) {
      s.pre_skip_left = read_pre_skip(packet->data);
      s.header_packets_seen = 1;
      continue;
    }
    // The second header packet holds tags, not audio, and must not reach the decoder.
    if (s.header_packets_seen == 1) {
      s.header_packets_seen = 2;
      continue;
    }
    auto pcm = BRINDLE_TRY_CTX(s.decoder->decode(packet->data), "decode opus packet");
    // The skip may cover more than one packet, so the remainder is carried along. With 1200 to
    // skip and packets of 960, the first packet is dropped whole and the second loses its first
    // 240 samples.
    const std::size_t skip = std::min<std::size_t>(pcm.size(), s.pre_skip_left);
    s.pre_skip_left -= static_cast<std::uint32_t>(skip);
    s.decoded.insert(s.decoded.end(), pcm.begin() + static_cast<std::ptrdiff_t>(skip), pcm.end());
  }
}

}  // namespace brindle::audio
