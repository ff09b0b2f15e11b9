/*
 * Cuts an Ogg Opus track above the byte limit into smaller Ogg Opus files. split_for_stt has
 * decode_track decode the track as a stream and feeds the samples to one ChunkWriter at a time,
 * closing it when the piece is full; a piece that still comes out too large is encoded again as
 * two halves by encode_range. A ChunkWriter goes through create, append and finish in that order,
 * and its temporary folder lives as long as it does.
 */
#include "brindle/ai/stt_chunk.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "brindle/audio/decode.hpp"
#include "brindle/audio/encoder.hpp"

namespace brindle::ai {
namespace {

namespace fs = std::filesystem;
using audio::kFrameSamples;

// One chunk file being written: a private temporary folder holding "c.ogg", filled frame by frame
// as samples arrive. The folder is removed when the writer ends, finished or not.
class ChunkWriter {
 public:
  static Result<ChunkWriter> create() {
    ChunkWriter w;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return fail(Error(ec.message()).context("tempdir chunk encode"));
    std::string templ = (base / "brindle-stt-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return fail(os_error(errno).context("tempdir chunk encode"));
    // Set at once, so each error return below lets the destructor remove the folder.
    w.dir_ = templ;
    w.path_ = w.dir_ / "c.ogg";
    w.file_ = std::fopen(w.path_.c_str(), "wb");
    if (w.file_ == nullptr) return fail(os_error(errno));

    // The callback holds the FILE pointer and not w, which is moved out of this function; the
    // pointer stays valid through the move.
    std::FILE* file = w.file_;
    w.pages_.emplace(kSttChunkSerial, [file](std::span<const std::uint8_t> header, std::span<const std::uint8_t> body) -> Status {
      if (std::fwrite(header.data(), 1, header.size(), file) != header.size() ||
          std::fwrite(body.data(), 1, body.size(), file) != body.size()) {
        return fail(os_error(errno));
      }
      return {};
    });
    // Ogg Opus wants the head packet alone on the first page and audio to start on a fresh page
    // after the tags, both with granule 0.
    BRINDLE_TRYV(w.pages_->write_packet(audio::opus_head_packet(audio::kPreSkip), 0, audio::PacketEnd::Page));
    BRINDLE_TRYV(w.pages_->write_packet(audio::opus_tags_packet(kSttChunkVendor), 0, audio::PacketEnd::Page));
    w.encoder_.emplace(BRINDLE_TRY_CTX(audio::OpusMonoEncoder::create(), "opus encoder"));
    w.frame_.reserve(kFrameSamples);
    return w;
  }

  ChunkWriter(ChunkWriter&& o) noexcept
      : dir_(std::move(o.dir_)),
        path_(std::move(o.path_)),
        file_(std::exchange(o.file_, nullptr)),
        pages_(std::move(o.pages_)),
        encoder_(std::move(o.encoder_)),
        frame_(std::move(o.frame_)),
        held_(std::move(o.held_)),
        has_held_(o.has_held_),
        granule_(o.granule_) {
    // A moved-from writer must own nothing: a path left here would let its destructor delete the
    // folder the new writer uses.
    o.dir_.clear();
  }
  ChunkWriter& operator=(ChunkWriter&&) = delete;
  ~ChunkWriter() { close_and_remove(); }

  Status append(std::span<const float> samples) {
    while (!samples.empty()) {
      std::size_t take = std::min(samples.size(), kFrameSamples - frame_.size());
      frame_.insert(frame_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
      samples = samples.subspan(take);
      if (frame_.size() == kFrameSamples) BRINDLE_TRYV(encode_frame());
    }
    return {};
  }

  // Pads the last frame with silence, ends the stream and reads the file back.
  Result<std::vector<std::uint8_t>> finish() && {
    if (!frame_.empty()) {
      frame_.resize(kFrameSamples, 0.0f);
      BRINDLE_TRYV(encode_frame());
    }
    // The last packet is still held here and carries the end-of-stream mark; without samples there
    // is none to write.
    if (has_held_) BRINDLE_TRYV(pages_->write_packet(held_, granule_, audio::PacketEnd::Stream));
    // Closing flushes the buffer, so a full disk may show only here; file_ is already null by
    // then, so the destructor does not close it twice.
    std::FILE* f = std::exchange(file_, nullptr);
    if (std::fclose(f) != 0) return fail(os_error(errno));
    return read_back();
  }

 private:
  ChunkWriter() = default;

  // Each packet waits until the next one exists: only then is it known not to end the stream.
  Status encode_frame() {
    auto packet = BRINDLE_TRY_CTX(encoder_->encode(frame_), "encode float");
    frame_.clear();
    // granule_ still counts the samples up to the end of the held packet; the new frame is added
    // only afterwards.
    if (has_held_) BRINDLE_TRYV(pages_->write_packet(held_, granule_, audio::PacketEnd::Page));
    held_.assign(packet.begin(), packet.end());
    has_held_ = true;
    granule_ += kFrameSamples;
    return {};
  }

  Result<std::vector<std::uint8_t>> read_back() {
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    if (f == nullptr) return fail(os_error(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    bool failed = std::ferror(f) != 0;
    // Saved first, because fclose may change errno.
    int err = errno;
    std::fclose(f);
    if (failed) return fail(os_error(err));
    return bytes;
  }

  void close_and_remove() {
    if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  fs::path dir_;
  fs::path path_;
  std::FILE* file_ = nullptr;
  std::optional<audio::OggPageWriter> pages_;
  std::optional<audio::OpusMonoEncoder> encoder_;
  std::vector<float> frame_;
  std::vector<std::uint8_t> held_;
  bool has_held_ = false;
  std::uint64_t granule_ = 0;
};

// Receives decoded samples in order; false stops the decoding early.
using SampleVisitor = std::function<Result<bool>(std::span<const float>)>;

// Decodes the track's audio packets in order, without the pre-skip, and hands the samples on.
// Decoding failures carry the chunking contexts; the visitor's own errors pass unchanged.
Status decode_track(std::span<const std::uint8_t> ogg, const SampleVisitor& visit) {
  const char* kOuter = "decode ogg for chunking";
  auto decoder = audio::OpusMonoDecoder::create();
  if (!decoder) return fail(std::move(decoder).error().context("opus decoder").context(kOuter));
  auto reader = audio::OggPacketReader::from_bytes(std::vector<std::uint8_t>(ogg.begin(), ogg.end()));
  std::uint64_t to_skip = 0;
  for (std::uint64_t index = 0;; ++index) {
    auto packet = reader.next();
    if (!packet) return fail(std::move(packet).error().context("read ogg packet").context(kOuter));
    if (!*packet) return {};
    // Packet 0 is the head, which holds the pre-skip, and packet 1 the tags; neither is audio.
    if (index == 0) to_skip = audio::read_pre_skip((*packet)->data);
    if (index < 2) continue;
    auto samples = decoder->decode((*packet)->data);
    if (!samples) return fail(std::move(samples).error().context("decode opus").context(kOuter));
    std::span<const float> kept = *samples;
    // The pre-skip can span packets: with 1200 to skip and 960 samples a packet, the first is
    // dropped whole and the second loses 240.
    std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip, kept.size()));
    to_skip -= skip;
    kept = kept.subspan(skip);
    if (kept.empty()) continue;
    if (!BRINDLE_TRY(visit(kept))) return {};
  }
}

// Encodes the samples [start, start + count) of the track anew (the rare case of a piece that
// came out too large): decoding again from the start gives exactly the same samples.
Result<std::vector<std::uint8_t>> encode_range(std::span<const std::uint8_t> ogg, std::uint64_t start,
                                               std::uint64_t count) {
  auto writer = BRINDLE_TRY(ChunkWriter::create());
  std::uint64_t pos = 0;
  BRINDLE_TRYV(decode_track(ogg, [&](std::span<const float> s) -> Result<bool> {
    std::uint64_t end = pos + s.size();
    // The overlap of this run with the wanted range: for start 1000 and count 500, a run from 960
    // to 1920 gives 1000 to 1500, taken from index 40.
    std::uint64_t from = std::max(pos, start), to = std::min(end, start + count);
    if (from < to) BRINDLE_TRYV(writer.append(s.subspan(from - pos, to - from)));
    pos = end;
    return pos < start + count;
  }));
  return std::move(writer).finish();
}

}  // namespace

std::vector<SttPiece> plan_stt_pieces(std::uint64_t total_samples, const SttChunkLimits& limits) {
  std::vector<SttPiece> pieces;
  // For 2500 samples in pieces of 1000 this gives starts 0, 1000 and 2000, with the last piece 500
  // long; no samples give no pieces. piece_samples must be above 0, or s would not advance.
  for (std::uint64_t s = 0; s < total_samples; s += limits.piece_samples) {
    pieces.push_back({s, std::min(limits.piece_samples, total_samples - s)});
  }
  return pieces;
}

std::int64_t stt_offset_ms(std::uint64_t start_sample) {
  // Multiplying first keeps the milliseconds that dividing first would cut off: at 48000 Hz sample
  // 72000 gives 1500, not 1000.
  return static_cast<std::int64_t>(start_sample * 1000 / audio::kSampleRate);
}

Result<std::vector<std::uint8_t>> encode_stt_chunk(std::span<const float> samples) {
  auto writer = BRINDLE_TRY(ChunkWriter::create());
  BRINDLE_TRYV(writer.append(samples));
  return std::move(writer).finish();
}

Result<std::vector<SttChunk>> split_for_stt(std::span<const std::uint8_t> ogg, const SttChunkLimits& limits) {
  std::vector<SttChunk> chunks;
  auto whole = [&] { return std::vector<SttChunk>{{std::vector<std::uint8_t>(ogg.begin(), ogg.end()), 0}}; };
  // A track within the limit is passed on byte for byte, without encoding it again.
  if (ogg.size() <= limits.max_bytes) return whole();

  std::optional<ChunkWriter> writer;
  std::uint64_t pos = 0, piece_start = 0;

  auto close_piece = [&]() -> Status {
    auto bytes = std::move(*writer).finish();
    writer.reset();
    if (!bytes) return fail(std::move(bytes).error().context("encode stt chunk"));
    std::uint64_t n = pos - piece_start;
    // A piece no longer than halve_above_samples is kept even when too large, and the halves are
    // not measured again.
    if (bytes->size() > limits.max_bytes && n > limits.halve_above_samples) {
      bytes->clear();
      bytes->shrink_to_fit();
      std::uint64_t half = n / 2;
      // An odd count gives the extra sample to the second half: 1001 becomes 500 and 501.
      for (auto [s, count] : {std::pair{piece_start, half}, std::pair{piece_start + half, n - half}}) {
        auto sub = encode_range(ogg, s, count);
        if (!sub) return fail(std::move(sub).error().context("encode sub-chunk"));
        chunks.push_back({std::move(*sub), stt_offset_ms(s)});
      }
    } else {
      chunks.push_back({std::move(*bytes), stt_offset_ms(piece_start)});
    }
    return {};
  };

  BRINDLE_TRYV(decode_track(ogg, [&](std::span<const float> s) -> Result<bool> {
    while (!s.empty()) {
      if (!writer) {
        auto created = ChunkWriter::create();
        if (!created) return fail(std::move(created).error().context("encode stt chunk"));
        writer.emplace(std::move(*created));
        piece_start = pos;
      }
      // Never runs past the piece: a run that crosses the border is split, and the loop puts the
      // rest into a new writer.
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(s.size(), piece_start + limits.piece_samples - pos));
      if (auto st = writer->append(s.first(take)); !st) return fail(std::move(st).error().context("encode stt chunk"));
      pos += take;
      s = s.subspan(take);
      if (pos - piece_start == limits.piece_samples) BRINDLE_TRYV(close_piece());
    }
    return true;
  }));
  // A last piece shorter than piece_samples is still open here.
  if (writer) BRINDLE_TRYV(close_piece());
  // No samples after the pre-skip means nothing to cut, so the original goes out unchanged.
  if (chunks.empty()) return whole();
  return chunks;
}

}  // namespace brindle::ai
