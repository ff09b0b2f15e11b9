#pragma once
// Test helpers for track files: an independent Ogg page parser (RFC 3533 read by hand, the CRC
// checked by libogg) and small writers of sample signals.
#include <brindle/audio/encoder.hpp>
#include <ogg/ogg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace brindle_test {

struct ParsedPage {
  std::size_t offset = 0;  // where the page starts in the file
  std::size_t size = 0;    // header and body
  std::uint8_t version = 0;
  std::uint8_t type = 0;
  std::int64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> lacing;
  std::vector<std::uint8_t> body;
  bool crc_ok = false;

  // Packets ending on this page (lacing values below 255).
  int packets_ending() const {
    int n = 0;
    for (auto v : lacing) n += v < 255 ? 1 : 0;
    return n;
  }
};

inline std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Every whole page of the bytes, in order; stops at the first thing that is not a whole page.
inline std::vector<ParsedPage> parse_pages(const std::string& file) {
  std::vector<ParsedPage> pages;
  const auto* d = reinterpret_cast<const std::uint8_t*>(file.data());
  std::size_t at = 0;
  while (at + 27 <= file.size() && std::memcmp(d + at, "OggS", 4) == 0) {
    ParsedPage p;
    p.offset = at;
    p.version = d[at + 4];
    p.type = d[at + 5];
    std::uint64_t g = 0;
    for (int i = 7; i >= 0; --i) g = (g << 8) | d[at + 6 + i];
    p.granule = static_cast<std::int64_t>(g);
    p.serial = le32(d + at + 14);
    p.sequence = le32(d + at + 18);
    const std::size_t segments = d[at + 26];
    if (at + 27 + segments > file.size()) break;
    p.lacing.assign(d + at + 27, d + at + 27 + segments);
    std::size_t body = 0;
    for (auto v : p.lacing) body += v;
    const std::size_t header = 27 + segments;
    if (at + header + body > file.size()) break;
    p.body.assign(d + at + header, d + at + header + body);
    p.size = header + body;
    // libogg recomputes the CRC over a copy with the field zeroed.
    std::vector<unsigned char> h(d + at, d + at + header), b(p.body.begin(), p.body.end());
    const std::uint32_t stored = le32(h.data() + 22);
    ogg_page og{h.data(), static_cast<long>(h.size()), b.data(), static_cast<long>(b.size())};
    ogg_page_checksum_set(&og);
    p.crc_ok = le32(h.data() + 22) == stored;
    pages.push_back(std::move(p));
    at += header + body;
  }
  return pages;
}

// A page sink that appends every page to `out`.
inline brindle::audio::OggPageWriter::PageSink append_to(std::string& out) {
  return [&out](std::span<const std::uint8_t> h, std::span<const std::uint8_t> b) -> brindle::Status {
    out.append(reinterpret_cast<const char*>(h.data()), h.size());
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
    return {};
  };
}

// A stream of the given packets, each ending its page and the last one the stream; the first two
// have granule 0, audio packets 960 each.
inline std::string stream_of(const std::vector<std::vector<std::uint8_t>>& packets,
                             std::uint32_t serial = brindle::audio::kTrackSerial) {
  std::string out;
  brindle::audio::OggPageWriter writer(serial, append_to(out));
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto end = i + 1 == packets.size() ? brindle::audio::PacketEnd::Stream : brindle::audio::PacketEnd::Page;
    if (!writer.write_packet(packets[i], i < 2 ? 0 : 960 * (i - 1), end)) throw std::runtime_error("page sink");
  }
  return out;
}

// amplitude * sin(2 pi f t) at 48 kHz, starting at sample `first`.
inline std::vector<float> tone(std::size_t count, double hz, float amplitude, std::size_t first = 0) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(first + i) / 48000.0));
  }
  return out;
}

// Appends samples to a track and encodes them, as the signal path does.
inline void feed(brindle::audio::TrackEncoder& enc, const std::vector<float>& samples) {
  enc.pending().insert(enc.pending().end(), samples.begin(), samples.end());
  auto r = enc.encode_pending(false);
  if (!r) throw std::runtime_error(r.error().format_chain());
}

// A finished track file of `count` samples of a tone.
inline std::uint64_t write_tone_track(const std::filesystem::path& path, std::size_t count, double hz = 440.0,
                                      float amplitude = 0.5f) {
  auto enc = brindle::audio::TrackEncoder::create(path);
  if (!enc) throw std::runtime_error(enc.error().format_chain());
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(4800, count - done);
    feed(*enc, tone(n, hz, amplitude, done));
    done += n;
  }
  auto real = std::move(*enc).finish();
  if (!real) throw std::runtime_error(real.error().format_chain());
  return *real;
}

// Amplitude of the hz component of the samples (a single-bin DFT).
inline double tone_amplitude(const std::vector<float>& x, double hz) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0;
    re += x[i] * std::cos(w);
    im += x[i] * std::sin(w);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(x.size());
}

}  // namespace brindle_test
