/*
 * Encodes BGRA pictures to H.264 with libx264 and writes them as a fragmented MP4, so that what
 * has reached the disk stays playable if the process dies. create() builds the whole chain and
 * writes the header; write_frame() scales, converts and encodes one picture, then passes the
 * finished packets to the muxer; finish() flushes, closes the file and tries to replace it with a
 * plain MP4. All state lives in Impl, which finish() consumes. Times are in ticks of 100 ns.
 */
#include "brindle/video/mp4_writer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

#include <cstdarg>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "brindle/log.hpp"
#include "brindle/video/disk_space.hpp"
#include "brindle/video/mp4_unfragment.hpp"
#include "brindle/video/picture.hpp"
#include "private_output.hpp"
#include "utf8_path.hpp"

namespace brindle::video {
namespace {

// One second is 10,000,000 ticks, so the sync spacing below is five seconds.
constexpr AVRational kMediaTimeBase{1, 10'000'000};
// The file reaches the disk at the first fragment boundary this much file time after the last
// sync, as often as the track files are synced.
constexpr std::int64_t kSyncSpacing = 50'000'000;

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

Error av_error(int code, std::string call) { return Error(av_error_text(code)).context(std::move(call)); }

// FFmpeg hands a custom callback messages of every level, so the filter has to be here. Text
// beyond the 1024-byte buffer is cut, and messages left empty once their line ends are stripped
// are not logged.
void ffmpeg_log(void* avcl, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  char line[1024];
  int print_prefix = 1;
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &print_prefix);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return;
  log_video(fmt::format("ffmpeg: {}", text));
}

}  // namespace

// The level and callback are global to FFmpeg, so this affects its other users in the process as
// well. Repeated and concurrent calls are harmless: the setup runs once.
void ensure_mf_started() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(ffmpeg_log);
  });
}

// Owns every FFmpeg object of one recording. The pointers start null and the free calls accept
// null, so create() can return at any step and leave the cleanup to the destructor. Destruction
// alone neither flushes the encoder nor writes the trailer; only finish() does.
struct Mp4Writer::Impl {
  std::filesystem::path path;
  std::unique_ptr<PrivateOutput> output;
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  SwsContext* convert = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;

  // On the caller's clock, unlike last_keyframe and last_sync, which count from base_pts.
  std::optional<std::int64_t> last_pts;
  // The first written frame's pts: the file's timeline starts at zero there.
  std::optional<std::int64_t> base_pts;
  // File time of the last keyframe asked for; each one starts a fragment.
  std::optional<std::int64_t> last_keyframe;
  std::int64_t last_sync = 0;  // file time
  std::int64_t sample_duration = 0;
  std::uint64_t frames_written = 0;
  std::uint64_t frames_dropped = 0;
  std::uint32_t out_width = 0;
  std::uint32_t out_height = 0;

  ~Impl() {
    sws_freeContext(convert);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&encoder);
    if (format) {
      format->pb = nullptr;  // the output's own, released by it
      avformat_free_context(format);
    }
  }

  // Hands every packet the encoder has ready to the muxer.
  Status drain(const char* call) {
    for (;;) {
      int rc = avcodec_receive_packet(encoder, packet);
      // EAGAIN means the encoder wants more input; EOF comes once finish() has flushed it. Both
      // are the normal end of the loop.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return fail(av_error(rc, call));
      // Set in encoder ticks before the rescale, which converts the duration along with the
      // timestamps.
      packet->duration = sample_duration;
      packet->stream_index = stream->index;
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      rc = av_write_frame(format, packet);
      // av_write_frame leaves the packet with its caller, so it is released here, on failure too,
      // before the next receive.
      av_packet_unref(packet);
      if (rc < 0) return fail(av_error(rc, call));
    }
  }
};

Mp4Writer::Mp4Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from writer has a null impl_: it may only be destroyed or assigned to.
Mp4Writer::Mp4Writer(Mp4Writer&&) noexcept = default;
Mp4Writer& Mp4Writer::operator=(Mp4Writer&&) noexcept = default;
Mp4Writer::~Mp4Writer() = default;

std::uint32_t Mp4Writer::out_width() const { return impl_->out_width; }
std::uint32_t Mp4Writer::out_height() const { return impl_->out_height; }
std::int64_t Mp4Writer::sample_duration() const { return impl_->sample_duration; }
std::uint64_t Mp4Writer::frames_written() const { return impl_->frames_written; }
std::uint64_t Mp4Writer::frames_dropped() const { return impl_->frames_dropped; }
std::optional<std::int64_t> Mp4Writer::last_pts() const { return impl_->last_pts; }

// The order of steps matters: the output must be attached and the encoder's parameters copied to
// the stream before the header is written, and the encoder's fields must be set before it is
// opened.
Result<Mp4Writer> Mp4Writer::create(const std::filesystem::path& path, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate) {
  // Zero would divide by zero in the sample duration below.
  if (fps == 0) return fail("fps must be > 0");
  if (width == 0 || height == 0) return fail("width/height must be > 0");
  ensure_mf_started();

  auto impl = std::make_unique<Impl>();
  const PictureSize out = fit_video_size(width, height);
  impl->out_width = out.width;
  impl->out_height = out.height;
  // Integer division: 30 fps gives 333,333 ticks, 60 fps gives 166,666.
  impl->sample_duration = 10'000'000 / static_cast<std::int64_t>(fps);

  // Muxer options: fragmented MP4 whose fragments begin at keyframes and last at least a second.
  AVDictionary* muxer_options = nullptr;
  // Holds the address of the pointer, not its value, because avcodec_open2 and
  // avformat_write_header replace the dictionary with one of the options they did not use.
  struct DictFree {
    AVDictionary** d;
    ~DictFree() { av_dict_free(d); }
  } free_muxer_options{&muxer_options};
  if (int rc = av_dict_set(&muxer_options, "movflags", kMovFlags.data(), 0); rc < 0)
    return fail(av_error(rc, "MF_TRANSCODE_CONTAINERTYPE").context("sink writer attributes"));
  // In microseconds, not in the 100 ns ticks used elsewhere.
  if (int rc = av_dict_set(&muxer_options, "min_frag_duration", "1000000", 0); rc < 0)
    return fail(av_error(rc, "MF_MPEG4SINK_MIN_FRAGMENT_DURATION").context("sink writer attributes"));

  BRINDLE_TRYV(require_utf8_path(path));
  const std::string path_text = path.string();
  if (int rc = avformat_alloc_output_context2(&impl->format, nullptr, "mp4", path_text.c_str()); rc < 0)
    return fail(av_error(rc, "MFCreateSinkWriterFromURL"));
  if (!impl->format) return fail(Error("no output context").context("MFCreateSinkWriterFromURL"));
  auto output = PrivateOutput::create(path);
  if (!output) return fail(std::move(output).error().context("MFCreateSinkWriterFromURL"));
  impl->output = std::move(*output);
  impl->path = path;
  impl->format->pb = impl->output->context();
  // Every finished fragment reaches the file at once, so a killed process leaves it readable.
  impl->format->flush_packets = 1;

  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec)
    return fail(Error("libx264 encoder not found").context("MF_MT_SUBTYPE").context("build output media type"));
  impl->encoder = avcodec_alloc_context3(codec);
  if (!impl->encoder)
    return fail(Error("out of memory").context("MFCreateMediaType").context("build output media type"));
  AVCodecContext* enc = impl->encoder;
  enc->width = static_cast<int>(out.width);
  enc->height = static_cast<int>(out.height);
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = kMediaTimeBase;
  enc->framerate = AVRational{static_cast<int>(fps), 1};
  enc->sample_aspect_ratio = AVRational{1, 1};
  enc->field_order = AV_FIELD_PROGRESSIVE;
  enc->bit_rate = bitrate;
  // Keyframes are forced by time (write_frame); the encoder's own limit is only a backstop.
  enc->gop_size = static_cast<int>(2 * fps);
  // MP4 keeps the H.264 parameter sets in its header, not in the packets. The flag makes the
  // encoder put them in its extradata at opening, from where they are copied to the stream.
  if (impl->format->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  impl->stream = avformat_new_stream(impl->format, nullptr);
  if (!impl->stream) return fail(Error("avformat_new_stream failed").context("AddStream"));

  AVDictionary* encoder_options = nullptr;
  DictFree free_encoder_options{&encoder_options};
  av_dict_set(&encoder_options, "preset", kX264Preset.data(), 0);
  av_dict_set(&encoder_options, "tune", kX264Tune.data(), 0);
  av_dict_set(&encoder_options, "forced-idr", "1", 0);
  if (int rc = avcodec_open2(enc, codec, &encoder_options); rc < 0) return fail(av_error(rc, "SetInputMediaType"));
  if (int rc = avcodec_parameters_from_context(impl->stream->codecpar, enc); rc < 0)
    return fail(av_error(rc, "AddStream"));
  // Only a proposal: avformat_write_header may choose another time base, which is why drain()
  // rescales each packet.
  impl->stream->time_base = enc->time_base;
  impl->stream->avg_frame_rate = enc->framerate;

  // Source and target sizes are equal, as write_frame() has already resized the picture; this
  // converts the pixel format only.
  impl->convert = sws_getContext(enc->width, enc->height, AV_PIX_FMT_BGRA, enc->width, enc->height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!impl->convert) return fail(Error("sws_getContext failed").context("build input media type"));
  impl->frame = av_frame_alloc();
  impl->packet = av_packet_alloc();
  if (!impl->frame || !impl->packet)
    return fail(Error("out of memory").context("MFCreateMediaType").context("build input media type"));
  // av_frame_get_buffer sizes its planes from these three fields, so they come first.
  impl->frame->width = enc->width;
  impl->frame->height = enc->height;
  impl->frame->format = enc->pix_fmt;
  if (int rc = av_frame_get_buffer(impl->frame, 0); rc < 0) return fail(av_error(rc, "build input media type"));

  if (int rc = avformat_write_header(impl->format, &muxer_options); rc < 0) return fail(av_error(rc, "BeginWriting"));
  return Mp4Writer(std::move(impl));
}

Status Mp4Writer::write_frame(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                              std::int64_t pts) {
  Impl& w = *impl_;
  // A repeated or earlier timestamp is counted and skipped with success, so the encoder only sees
  // rising times.
  if (w.last_pts && pts <= *w.last_pts) {
    ++w.frames_dropped;
    return {};
  }
  const std::uint64_t expected = std::uint64_t{width} * height * 4;
  if (bgra.size() != expected)
    return fail(fmt::format("кадр {}x{}: буфер {} байт вместо {}", width, height, bgra.size(), expected));

  // Must outlive the conversion below, since bgra may be pointed at it.
  std::vector<std::uint8_t> resized;
  if (width != w.out_width || height != w.out_height) {
    resized = resize_bgra_box(bgra, width, height, w.out_width, w.out_height);
    bgra = resized;
  }
  if (bgra.size() > std::numeric_limits<std::uint32_t>::max()) return fail("frame too large for an MF buffer");

  // The encoder may still hold a reference to the previous picture's planes; if so this gives the
  // frame new ones instead of overwriting them.
  if (int rc = av_frame_make_writable(w.frame); rc < 0) return fail(av_error(rc, "IMFMediaBuffer::Lock"));
  const std::uint8_t* src[1] = {bgra.data()};
  const int src_stride[1] = {static_cast<int>(w.out_width * 4)};
  sws_scale(w.convert, src, src_stride, 0, static_cast<int>(w.out_height), w.frame->data, w.frame->linesize);

  const std::int64_t base = w.base_pts.value_or(pts);
  // With a first pts of 123,000,000, a frame at 123,333,333 gets file time 333,333.
  const std::int64_t file_pts = pts - base;
  w.frame->pts = file_pts;
  const bool key = !w.last_keyframe || file_pts - *w.last_keyframe >= kKeyframeSpacing;
  // The frame object is reused, so the type is reset as well; otherwise every picture after a
  // keyframe would be forced to be one too.
  w.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

  if (int rc = avcodec_send_frame(w.encoder, w.frame); rc < 0) return fail(av_error(rc, "IMFSinkWriter::WriteSample"));
  // Kept only once the encoder has taken the frame, so a refused first frame does not fix the
  // start of the timeline.
  w.base_pts = base;
  if (key) w.last_keyframe = file_pts;
  BRINDLE_TRYV(w.drain("IMFSinkWriter::WriteSample"));
  // A keyframe has just made the muxer write out the fragment before it.
  if (key && file_pts - w.last_sync >= kSyncSpacing) {
    // With keyframes at 4.8 s and 5.2 s, the second one syncs, and the next sync is due at the
    // first keyframe from 10.2 s on.
    BRINDLE_TRYV_CTX(w.output->sync(), "IMFSinkWriter::WriteSample");
    w.last_sync = file_pts;
  }
  w.last_pts = pts;
  ++w.frames_written;
  return {};
}

// Consumes the writer: the state moves into a local, so each return path frees it.
Result<std::uint64_t> Mp4Writer::finish() && {
  std::unique_ptr<Impl> w = std::move(impl_);
  // A null frame tells the encoder that no more input follows, so the drain below gets the
  // pictures it was still holding. They must be written before the trailer.
  if (int rc = avcodec_send_frame(w->encoder, nullptr); rc < 0) return fail(av_error(rc, "IMFSinkWriter::Finalize"));
  BRINDLE_TRYV(w->drain("IMFSinkWriter::Finalize"));
  if (int rc = av_write_trailer(w->format); rc < 0) return fail(av_error(rc, "IMFSinkWriter::Finalize"));
  BRINDLE_TRYV_CTX(w->output->sync(), "IMFSinkWriter::Finalize");
  // Detached before closing, so the muxer keeps no pointer to the output's context. The close
  // comes before the plain copy, which reopens the file by its path and renames over it.
  w->format->pb = nullptr;
  BRINDLE_TRYV_CTX(w->output->close(), "IMFSinkWriter::Finalize");
  // The fragments were for a crash; the finished file is made plain for players. Without room for
  // the copy, or should it fail, the fragmented file stays: complete, only not seekable in every
  // player.
  if (Status plain = make_plain(w->path, free_disk_bytes(w->path)); !plain) {
    log_video(fmt::format("Mp4Writer: video left fragmented: {}", plain.error().format_chain()));
  }
  if (w->frames_dropped != 0)
    log_video(fmt::format("Mp4Writer dropped {} frame(s) with non-monotonic PTS", w->frames_dropped));
  // Counts accepted pictures; dropped ones are not included.
  return w->frames_written;
}

}  // namespace brindle::video
