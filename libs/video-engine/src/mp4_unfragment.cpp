#include "brindle/video/mp4_unfragment.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "brindle/unique_fd.hpp"
#include "brindle/video/disk_space.hpp"
#include "brindle/video/mp4_writer.hpp"
#include "private_output.hpp"

namespace brindle::video {
namespace {

Error av_error(int code, const char* call) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return Error(buf).context(call);
}

// What the top-level box headers say about a file.
struct Layout {
  bool mp4 = false;         // "ftyp" first
  bool fragmented = false;  // a "moof" among the top-level boxes
  // A box reaching past the end of the file, or bytes too few for a box header: the write was
  // cut off by a crash. `whole_bytes` is where the last whole box ends.
  bool torn = false;
  std::uint64_t whole_bytes = 0;
};

std::uint64_t big_endian(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

Result<Layout> read_layout(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return fail(os_error(errno).context("open"));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(os_error(errno).context("fstat"));
  const auto size = static_cast<std::uint64_t>(st.st_size);

  Layout layout;
  std::uint64_t pos = 0;
  while (pos < size) {
    unsigned char h[16];
    const std::size_t want = size - pos >= 16 ? 16 : static_cast<std::size_t>(size - pos);
    ssize_t got;
    do got = ::pread(file.fd, h, want, static_cast<off_t>(pos));
    while (got < 0 && errno == EINTR);
    if (got < 0) return fail(os_error(errno).context("read"));
    if (static_cast<std::size_t>(got) < 8) {
      layout.torn = true;
      break;
    }
    std::uint64_t box = big_endian(h, 4);
    std::uint64_t header = 8;
    const std::string_view type(reinterpret_cast<const char*>(h + 4), 4);
    if (pos == 0) {
      if (type != "ftyp") return layout;
      layout.mp4 = true;
    }
    if (box == 1) {
      if (got < 16) {
        layout.torn = true;
        break;
      }
      box = big_endian(h + 8, 8);
      header = 16;
    } else if (box == 0) {
      box = size - pos;  // runs to the end of the file
    }
    if (type == "moof") layout.fragmented = true;
    if (box < header || box > size - pos) {
      layout.torn = true;
      break;
    }
    pos += box;
    layout.whole_bytes = pos;
  }
  return layout;
}

struct Input {
  AVFormatContext* ctx = nullptr;
  ~Input() { avformat_close_input(&ctx); }
};

struct Output {
  AVFormatContext* ctx = nullptr;
  ~Output() {
    if (ctx) {
      ctx->pb = nullptr;  // the PrivateOutput's own
      avformat_free_context(ctx);
    }
  }
};

struct Packet {
  AVPacket* p = av_packet_alloc();
  ~Packet() { av_packet_free(&p); }
};

Status open_input(Input& in, const std::string& url) {
  if (int rc = avformat_open_input(&in.ctx, url.c_str(), nullptr, nullptr); rc < 0)
    return fail(av_error(rc, "avformat_open_input"));
  return {};
}

// The reader of a file a crash cut off: the whole file where FFmpeg can open it (it then reads up
// to the last whole frame and marks the cut one corrupt), else the file up to its last whole box
// (a cut fragment header makes FFmpeg refuse the whole file).
Status open_source(Input& in, const std::filesystem::path& path, const Layout& layout) {
  Status whole = open_input(in, path.string());
  if (whole || !layout.torn || layout.whole_bytes == 0) return whole;
  if (open_input(in, fmt::format("subfile,,start,0,end,{},,:file:{}", layout.whole_bytes, path.string()))) return {};
  return whole;
}

Status copy_to(Input& in, const std::filesystem::path& to, bool torn) {
  Output out;
  if (int rc = avformat_alloc_output_context2(&out.ctx, nullptr, "mp4", to.c_str()); rc < 0 || !out.ctx)
    return fail(av_error(rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND, "avformat_alloc_output_context2"));
  for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
    AVStream* s = avformat_new_stream(out.ctx, nullptr);
    if (!s) return fail(av_error(AVERROR(ENOMEM), "avformat_new_stream"));
    if (int rc = avcodec_parameters_copy(s->codecpar, in.ctx->streams[i]->codecpar); rc < 0)
      return fail(av_error(rc, "avcodec_parameters_copy"));
    s->codecpar->codec_tag = 0;
    s->time_base = in.ctx->streams[i]->time_base;
  }
  auto file = PrivateOutput::create(to);
  if (!file) return fail(std::move(file).error().context("open"));
  out.ctx->pb = (*file)->context();
  if (int rc = avformat_write_header(out.ctx, nullptr); rc < 0) return fail(av_error(rc, "avformat_write_header"));

  Packet packet;
  if (!packet.p) return fail(av_error(AVERROR(ENOMEM), "av_packet_alloc"));
  std::uint64_t copied = 0;
  for (;;) {
    int rc = av_read_frame(in.ctx, packet.p);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return fail(av_error(rc, "av_read_frame"));
    if (packet.p->flags & AV_PKT_FLAG_CORRUPT) {
      // Only the frame a crash cut short is read so; anywhere else it would be lost by the copy.
      av_packet_unref(packet.p);
      if (torn) continue;
      return fail("a frame cannot be read whole");
    }
    const AVStream* from_stream = in.ctx->streams[packet.p->stream_index];
    av_packet_rescale_ts(packet.p, from_stream->time_base, out.ctx->streams[packet.p->stream_index]->time_base);
    packet.p->pos = -1;
    rc = av_interleaved_write_frame(out.ctx, packet.p);
    av_packet_unref(packet.p);
    if (rc < 0) return fail(av_error(rc, "av_interleaved_write_frame"));
    ++copied;
  }
  if (copied == 0) return fail("no frame to copy");
  if (int rc = av_write_trailer(out.ctx); rc < 0) return fail(av_error(rc, "av_write_trailer"));
  BRINDLE_TRYV_CTX((*file)->sync(), "fsync");
  out.ctx->pb = nullptr;
  return (*file)->close();
}

}  // namespace

Result<bool> is_fragmented_mp4(const std::filesystem::path& path) {
  Layout layout = BRINDLE_TRY(read_layout(path));
  return layout.mp4 && layout.fragmented;
}

Status rewrite_unfragmented(const std::filesystem::path& path) {
  ensure_mf_started();  // FFmpeg's own lines about a cut-off file, as whole log lines
  const Layout layout = BRINDLE_TRY(read_layout(path));
  std::filesystem::path temp = path;
  temp += ".partial";
  std::error_code ignored;
  // A rewrite cut off by a crash leaves its copy; this one replaces it.
  std::filesystem::remove(temp, ignored);
  Status copied = [&]() -> Status {
    Input in;
    BRINDLE_TRYV(open_source(in, path, layout));
    return copy_to(in, temp, layout.torn);
  }();
  if (!copied) {
    std::filesystem::remove(temp, ignored);
    return copied;
  }
  return replace_with_temp(temp, path);
}

Status make_plain(const std::filesystem::path& path, std::uint64_t free_bytes) {
  std::error_code size_error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, size_error);
  if (size_error) return fail(size_error.message());
  if (!copy_leaves_room(bytes, free_bytes))
    return fail(fmt::format("{} bytes free, too little for a plain copy of {} bytes", free_bytes, bytes));
  return rewrite_unfragmented(path);
}

}  // namespace brindle::video
