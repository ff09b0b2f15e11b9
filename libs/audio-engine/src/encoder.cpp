/*
 * Turns mono float samples into an Ogg/Opus track file. Callers append samples to pending();
 * encode_pending() encodes the whole frames among them, and each packet goes with its running
 * sample count to the page writer, whose sink writes finished pages to the file. Once more than
 * kFlushAfterSamples samples have gathered since the last sync, the page is ended first and the
 * file synced after it, so the sync covers everything encoded until then. finish() must come last:
 * it pads the remainder, marks the end of the stream, syncs and closes the file.
 */
#include "brindle/audio/encoder.hpp"

#include <fcntl.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace brindle::audio {

namespace {

void put_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  // The low byte goes first whatever the machine's own order: 312 (0x0138) becomes 0x38, 0x01.
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Error opus_error(const char* call, int code) {
  return Error(fmt::format("{}: {} ({})", call, opus_strerror(code), code));
}

// Writes all of header and body with as few system calls as the kernel allows, so a page reaches
// the file whole whenever the disk has room for it.
Status write_page(int fd, std::span<const std::uint8_t> header, std::span<const std::uint8_t> body) {
  // iovec has no const form, but writev just reads from these buffers.
  iovec parts[2] = {{const_cast<std::uint8_t*>(header.data()), header.size()},
                    {const_cast<std::uint8_t*>(body.data()), body.size()}};
  int first = 0;
  while (first < 2) {
    ssize_t n = ::writev(fd, parts + first, 2 - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    auto left = static_cast<std::size_t>(n);
    // After a short write, the parts fully written are stepped over and the next one is shortened.
    // With a 28-byte header, a 1000-byte body and 100 bytes written, 72 bytes of the body are done
    // and 928 remain. A part of length 0 is stepped over as well.
    while (first < 2 && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return {};
}

}  // namespace

std::vector<std::uint8_t> opus_head_packet(std::uint16_t pre_skip) {
  // The two bytes after the mark are the header version and the channel count.
  std::vector<std::uint8_t> p{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  put_le16(p, pre_skip);
  put_le32(p, kSampleRate);
  put_le16(p, 0);  // output gain
  p.push_back(0);  // channel mapping family
  return p;
}

std::vector<std::uint8_t> opus_tags_packet(std::string_view vendor) {
  std::vector<std::uint8_t> p{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  // The vendor text is stored behind its byte length and without a terminator.
  put_le32(p, static_cast<std::uint32_t>(vendor.size()));
  p.insert(p.end(), vendor.begin(), vendor.end());
  put_le32(p, 0);  // user comments
  return p;
}

// ---- OggPageWriter

struct OggPageWriter::State {
  // libogg's stream stays at one address in this heap state, so moving the writer moves just the
  // pointer to it.
  ogg_stream_state stream{};
  PageSink sink;
  std::int64_t packet_no = 0;
  ~State() { ogg_stream_clear(&stream); }

  Status emit(const ogg_page& page) {
    return sink({page.header, static_cast<std::size_t>(page.header_len)},
                {page.body, static_cast<std::size_t>(page.body_len)});
  }
};

OggPageWriter::OggPageWriter(std::uint32_t serial, PageSink sink) : state_(std::make_unique<State>()) {
  ogg_stream_init(&state_->stream, static_cast<int>(serial));
  state_->sink = std::move(sink);
}
OggPageWriter::~OggPageWriter() = default;
OggPageWriter::OggPageWriter(OggPageWriter&&) noexcept = default;
OggPageWriter& OggPageWriter::operator=(OggPageWriter&&) noexcept = default;

// The granule is the count of samples up to the end of this packet, and header packets pass 0.
// Pages completed by the packet go to the sink before the call returns, and a sink error is
// returned as it is.
Status OggPageWriter::write_packet(std::span<const std::uint8_t> packet, std::uint64_t granule,
                                   PacketEnd end) {
  State& s = *state_;
  ogg_packet op{};
  op.packet = const_cast<unsigned char*>(packet.data());
  op.bytes = static_cast<long>(packet.size());
  // The first packet carries the beginning-of-stream mark, so the count starts at 0 for each
  // writer.
  op.b_o_s = s.packet_no == 0 ? 1 : 0;
  op.e_o_s = end == PacketEnd::Stream ? 1 : 0;
  op.granulepos = static_cast<ogg_int64_t>(granule);
  op.packetno = s.packet_no++;
  // libogg copies the packet bytes here, so the caller may reuse its buffer as soon as the call
  // returns.
  if (ogg_stream_packetin(&s.stream, &op) != 0) return fail("ogg_stream_packetin failed");
  ogg_page page;
  // libogg's ordinary paging cuts pages near 4 KiB; an unreachable fill level leaves only the
  // 255-lacing-value limit, so pages end where the caller says. Below 255 values nothing can be
  // due, so libogg is not asked to scan the page on every packet.
  while (s.stream.lacing_fill >= 255 && ogg_stream_pageout_fill(&s.stream, &page, INT_MAX) > 0) {
    BRINDLE_TRYV(s.emit(page));
  }
  // Both Page and Stream push out what is still held, so the packet just added is the last one on
  // its page.
  if (end != PacketEnd::None) {
    while (ogg_stream_flush_fill(&s.stream, &page, INT_MAX) > 0) BRINDLE_TRYV(s.emit(page));
  }
  return {};
}

// ---- OpusMonoEncoder

struct OpusMonoEncoder::State {
  OpusEncoder* encoder = nullptr;
  std::uint8_t packet[kMaxPacketBytes];
  ~State() {
    if (encoder) opus_encoder_destroy(encoder);
  }
};

OpusMonoEncoder::OpusMonoEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpusMonoEncoder::~OpusMonoEncoder() = default;
OpusMonoEncoder::OpusMonoEncoder(OpusMonoEncoder&&) noexcept = default;
OpusMonoEncoder& OpusMonoEncoder::operator=(OpusMonoEncoder&&) noexcept = default;

Result<OpusMonoEncoder> OpusMonoEncoder::create() {
  auto state = std::make_unique<State>();
  int err = OPUS_OK;
  state->encoder = opus_encoder_create(static_cast<opus_int32>(kSampleRate), 1, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK || !state->encoder) return fail(opus_error("opus_encoder_create", err));
  return OpusMonoEncoder(std::move(state));
}

Result<std::span<const std::uint8_t>> OpusMonoEncoder::encode(std::span<const float> frame) {
  // The encoder takes exactly one frame. Another size is refused here, before libopus could read
  // past the end of a shorter span.
  if (frame.size() != kFrameSamples) return fail(opus_error("opus_encode_float", OPUS_BAD_ARG));
  opus_int32 n = opus_encode_float(state_->encoder, frame.data(), static_cast<int>(kFrameSamples),
                                   state_->packet, static_cast<opus_int32>(kMaxPacketBytes));
  if (n < 0) return fail(opus_error("opus_encode_float", n));
  // The view points into the state's packet buffer and holds until the next encode.
  return std::span<const std::uint8_t>(state_->packet, static_cast<std::size_t>(n));
}

// ---- TrackEncoder

struct TrackEncoder::State {
  std::vector<float> pending;
  // Declared before the writer, whose sink writes to it, and closed after it.
  int fd = -1;
  // A duplicate of fd that refers to the same open file, so a sync through it covers what was
  // written through fd.
  int flush_fd = -1;
  std::optional<OpusMonoEncoder> encoder;
  std::optional<OggPageWriter> writer;
  std::uint64_t granule = 0;  // samples encoded so far
  // Goes back to 0 at each periodic sync, unlike granule, which keeps growing.
  std::uint64_t samples_since_flush = 0;
  std::uint64_t flushes = 0;

  ~State() { close_files(); }

  void close_files() {
    // The writer goes first because its sink holds the descriptor's number. The descriptors are
    // then set to -1, so a second call closes nothing.
    writer.reset();
    if (flush_fd >= 0) ::close(flush_fd);
    if (fd >= 0) ::close(fd);
    fd = flush_fd = -1;
  }

  Status flush() {
    if (::fsync(flush_fd) != 0) return fail(os_error(errno));
    // Syncs that failed are not counted.
    ++flushes;
    return {};
  }

  Status encode_pending(bool end_of_stream);
};

// Less than a frame stays in pending for the next call. When an error stops the loop, the frames
// taken so far, the failing one included, are still removed from pending.
Status TrackEncoder::State::encode_pending(bool end_of_stream) {
  State& s = *this;
  std::size_t taken = 0;
  const std::size_t available = s.pending.size();
  // Frames are taken from the front; what is left of the buffer moves down once at the end.
  Status result;
  while (available - taken >= kFrameSamples) {
    std::span<const float> frame(s.pending.data() + taken, kFrameSamples);
    taken += kFrameSamples;
    auto packet = s.encoder->encode(frame);
    if (!packet) {
      result = fail(std::move(packet).error());
      break;
    }
    s.granule += kFrameSamples;
    s.samples_since_flush += kFrameSamples;
    PacketEnd end = PacketEnd::None;
    // The end mark goes on the last whole frame. With no whole frame pending nothing would be
    // marked, which is why finish() pads first.
    if (end_of_stream && available - taken < kFrameSamples) {
      end = PacketEnd::Stream;
    } else if (s.samples_since_flush > kFlushAfterSamples) {
      end = PacketEnd::Page;
    }
    result = s.writer->write_packet(*packet, s.granule, end);
    if (!result) break;
    // This repeats the test above because the sync must follow the write that ended the page. It
    // also holds for a final frame that passes the limit; finish() then syncs once more.
    if (s.samples_since_flush > kFlushAfterSamples) {
      s.samples_since_flush = 0;
      result = s.flush();
      if (!result) break;
    }
  }
  s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(taken));
  return result;
}

TrackEncoder::TrackEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrackEncoder::~TrackEncoder() = default;
TrackEncoder::TrackEncoder(TrackEncoder&&) noexcept = default;
TrackEncoder& TrackEncoder::operator=(TrackEncoder&&) noexcept = default;

Result<TrackEncoder> TrackEncoder::create(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  // Recordings of calls are private to their user.
  state->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (state->fd < 0) return fail(os_error(errno));
  state->flush_fd = ::fcntl(state->fd, F_DUPFD_CLOEXEC, 0);
  if (state->flush_fd < 0) return fail(os_error(errno));
  int fd = state->fd;
  // The sink captures the descriptor by value and not the state, so it does not depend on where
  // the state lives.
  state->writer.emplace(kTrackSerial, [fd](std::span<const std::uint8_t> header, std::span<const std::uint8_t> body) {
    return write_page(fd, header, body);
  });
  // Both headers go out on pages of their own with granule 0, ahead of the audio, because readers
  // expect them as the first two packets.
  BRINDLE_TRYV(state->writer->write_packet(opus_head_packet(kPreSkip), 0, PacketEnd::Page));
  BRINDLE_TRYV(state->writer->write_packet(opus_tags_packet(kTrackVendor), 0, PacketEnd::Page));
  state->encoder.emplace(BRINDLE_TRY(OpusMonoEncoder::create()));
  // Room for two frames spares reallocation in ordinary use; it is not a limit on what callers may
  // append.
  state->pending.reserve(2 * kFrameSamples);
  return TrackEncoder(std::move(state));
}

std::vector<float>& TrackEncoder::pending() { return state_->pending; }
std::uint64_t TrackEncoder::granule() const { return state_->granule; }
std::uint64_t TrackEncoder::flushes() const { return state_->flushes; }

Status TrackEncoder::encode_pending(bool end_of_stream) { return state_->encode_pending(end_of_stream); }

// Returns the real sample count without the padding: ten encoded frames and 100 pending samples
// give 10 * kFrameSamples + 100. The encoder has no state afterwards and must not be used again.
Result<std::uint64_t> TrackEncoder::finish() && {
  // The state goes with this call: the file is closed however it ends.
  std::unique_ptr<State> owned = std::move(state_);
  State& s = *owned;
  const std::uint64_t a = s.granule;
  const std::size_t b = s.pending.size();
  // Pads to a whole frame; a buffer already holding whole frames (never the case from the signal
  // path) is only topped up when empty, so the stream always ends on a packet.
  const std::size_t partial = b % kFrameSamples;
  // With nothing pending, a whole frame of silence is added so that there is a packet to carry the
  // end mark. With 100 samples pending, kFrameSamples - 100 zeros are added.
  const std::size_t padding = b == 0 ? kFrameSamples : (partial == 0 ? 0 : kFrameSamples - partial);
  s.pending.resize(b + padding, 0.0f);
  BRINDLE_TRYV(s.encode_pending(true));
  BRINDLE_TRYV(s.flush());
  return a + b;
}

}  // namespace brindle::audio
