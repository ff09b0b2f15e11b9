#include "mp4_unfragment.hpp"

#include "ffmpeg_loader.hpp"

#include <fmt/format.h>

#include <memory>
#include <system_error>

#include "private_output.hpp"

namespace brindle::video {
namespace {

Error av_error(int code, const char* call) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  ffmpeg().av_strerror(code, buf, sizeof buf);
  return Error(buf).context(call);
}

struct Input {
  AVFormatContext* ctx = nullptr;
  ~Input() { ffmpeg().avformat_close_input(&ctx); }
};

struct Output {
  AVFormatContext* ctx = nullptr;
  ~Output() {
    if (ctx) {
      ctx->pb = nullptr;  // the PrivateOutput's own
      ffmpeg().avformat_free_context(ctx);
    }
  }
};

struct Packet {
  AVPacket* p = ffmpeg().av_packet_alloc();
  ~Packet() { ffmpeg().av_packet_free(&p); }
};

Status copy_to(const std::filesystem::path& from, const std::filesystem::path& to) {
  Input in;
  if (int rc = ffmpeg().avformat_open_input(&in.ctx, from.c_str(), nullptr, nullptr); rc < 0)
    return fail(av_error(rc, "avformat_open_input"));

  Output out;
  if (int rc = ffmpeg().avformat_alloc_output_context2(&out.ctx, nullptr, "mp4", to.c_str()); rc < 0 || !out.ctx)
    return fail(av_error(rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND, "avformat_alloc_output_context2"));
  for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
    AVStream* s = ffmpeg().avformat_new_stream(out.ctx, nullptr);
    if (!s) return fail(av_error(AVERROR(ENOMEM), "avformat_new_stream"));
    if (int rc = ffmpeg().avcodec_parameters_copy(s->codecpar, in.ctx->streams[i]->codecpar); rc < 0)
      return fail(av_error(rc, "avcodec_parameters_copy"));
    s->codecpar->codec_tag = 0;
    s->time_base = in.ctx->streams[i]->time_base;
  }
  auto file = PrivateOutput::create(to);
  if (!file) return fail(std::move(file).error().context("open"));
  out.ctx->pb = (*file)->context();
  if (int rc = ffmpeg().avformat_write_header(out.ctx, nullptr); rc < 0) return fail(av_error(rc, "avformat_write_header"));

  Packet packet;
  if (!packet.p) return fail(av_error(AVERROR(ENOMEM), "av_packet_alloc"));
  for (;;) {
    int rc = ffmpeg().av_read_frame(in.ctx, packet.p);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return fail(av_error(rc, "av_read_frame"));
    const AVStream* from_stream = in.ctx->streams[packet.p->stream_index];
    ffmpeg().av_packet_rescale_ts(packet.p, from_stream->time_base, out.ctx->streams[packet.p->stream_index]->time_base);
    packet.p->pos = -1;
    rc = ffmpeg().av_interleaved_write_frame(out.ctx, packet.p);
    ffmpeg().av_packet_unref(packet.p);
    if (rc < 0) return fail(av_error(rc, "av_interleaved_write_frame"));
  }
  if (int rc = ffmpeg().av_write_trailer(out.ctx); rc < 0) return fail(av_error(rc, "av_write_trailer"));
  BRINDLE_TRYV_CTX((*file)->sync(), "fsync");
  out.ctx->pb = nullptr;
  return (*file)->close();
}

}  // namespace

Status rewrite_unfragmented(const std::filesystem::path& path) {
  BRINDLE_TRYV(load_ffmpeg());
  std::filesystem::path temp = path;
  temp += ".partial";
  std::error_code ignored;
  // A rewrite cut off by a crash leaves its copy; this one replaces it.
  std::filesystem::remove(temp, ignored);
  if (Status copied = copy_to(path, temp); !copied) {
    std::filesystem::remove(temp, ignored);
    return copied;
  }
  return replace_with_temp(temp, path);
}

}  // namespace brindle::video
