/*
 * Implements the deliverable sink on FFmpeg: interleaved audio is converted, queued and encoded to
 * AAC, while video packets are copied without re-encoding, and both go into one container. The
 * calls depend on their order: audio stream, audio input, optional video, begin_writing, samples,
 * finalize, since each step uses objects made by earlier ones. A video packet leaves
 * FfmpegVideoReader wrapped as an opaque payload and comes back through write_video, which unwraps
 * it and shifts its times. Failures carry the name of the step around the name of the FFmpeg call.
 */
#include "brindle/video/deliverable_sink.hpp"
#include "private_output.hpp"
#include "utf8_path.hpp"

#include "ffmpeg_loader.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "brindle/encoding.hpp"
#include "brindle/video/mp4_writer.hpp"

namespace brindle::video {

namespace fs = std::filesystem;

namespace {

// The unit of every time that crosses the sink interface, in the form FFmpeg's rescaling functions
// take.
constexpr AVRational kHundredNs{1, 10'000'000};
constexpr int kSampleRate = 48'000;
constexpr int kChannels = 2;
// FFmpeg counts bits, so 16,000 bytes per second becomes 128,000.
constexpr std::int64_t kAacBitRate = 16'000 * 8;

Error av_error(std::string_view call, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ffmpeg().av_strerror(code, text, sizeof text);
  return Error(fmt::format("{}: {}", call, text));
}

// The step becomes the outer context and the FFmpeg call with its message stays the inner cause.
std::unexpected<Error> av_fail(std::string step, std::string_view call, int code) {
  return fail(av_error(call, code).context(std::move(step)));
}

// For failures that have no FFmpeg error code to translate.
std::unexpected<Error> step_fail(std::string step, std::string cause) {
  return fail(Error(std::move(cause)).context(std::move(step)));
}

// Owns one packet while it travels through code that knows only VideoPayload. The packet is freed
// with the sample, whether or not it was ever written.
struct PacketPayload final : VideoPayload {
  explicit PacketPayload(AVPacket* p) : packet(p) {}
  ~PacketPayload() override { ffmpeg().av_packet_free(&packet); }
  AVPacket* packet;
};

// Reads the compressed packets of the file's video stream in file order.
class FfmpegVideoReader final : public VideoSampleSource {
 public:
  // Takes ownership of an opened input and closes it on destruction, which is why copying is
  // deleted: two readers would close the same context.
  explicit FfmpegVideoReader(AVFormatContext* input) : input_(input) {}
  ~FfmpegVideoReader() override { ffmpeg().avformat_close_input(&input_); }
  FfmpegVideoReader(const FfmpegVideoReader&) = delete;
  FfmpegVideoReader& operator=(const FfmpegVideoReader&) = delete;

  // Must be called before read_sample. Until then stream_ is -1, which matches no packet, so a
  // read would skip through the entire file.
  void select(int stream) {
    stream_ = stream;
    time_base_ = input_->streams[stream]->time_base;
    // Only the video is read; the demuxer skips whatever else the file holds.
    for (unsigned i = 0; i < input_->nb_streams; ++i)
      if (static_cast<int>(i) != stream) input_->streams[i]->discard = AVDISCARD_ALL;
  }
  AVFormatContext* input() const { return input_; }

  Result<VideoRead> read_sample() override {
    // A fresh packet for each call, because it leaves with the returned sample.
    AVPacket* packet = ffmpeg().av_packet_alloc();
    if (!packet) return av_fail("ReadSample (video passthrough)", "av_packet_alloc", AVERROR(ENOMEM));
    // Ownership is taken before the first read, so the early returns below free the packet too.
    auto payload = std::make_unique<PacketPayload>(packet);
    for (;;) {
      const int rc = ffmpeg().av_read_frame(input_, packet);
      if (rc == AVERROR_EOF) return VideoRead{.end_of_stream = true, .sample = std::nullopt};
      if (rc < 0) return av_fail("ReadSample (video passthrough)", "av_read_frame", rc);
      if (packet->stream_index == stream_) break;
      // Each successful read hands over a reference to packet data, which has to be released
      // before the packet is used again.
      ffmpeg().av_packet_unref(packet);
    }
    // Presentation time is preferred, and decoding time stands in where the container gives none.
    const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE) return VideoRead{};  // nothing to place it by: a gap
    // This time only places the sample; the packet keeps its own ticks. For example 3,000 ticks of
    // 1/90,000 s become 333,333 units.
    VideoSample sample{.time = ffmpeg().av_rescale_q(ts, time_base_, kHundredNs), .payload = std::move(payload)};
    return VideoRead{.end_of_stream = false, .sample = std::move(sample)};
  }

 private:
  AVFormatContext* input_;
  int stream_ = -1;
  AVRational time_base_{1, 1};
};

// Muxes the stereo AAC stream (encoded from interleaved samples through a 1024-frame FIFO, the
// encoder's frame size) and the copied video packets into one MPEG-4 file.
class FfmpegDeliverableSink final : public DeliverableSink {
 public:
  // Takes ownership of both the muxer context and the file. The context writes through the file's
  // I/O context, which it only borrows.
  FfmpegDeliverableSink(AVFormatContext* output, std::unique_ptr<PrivateOutput> file)
      : out_(output), file_(std::move(file)) {
    out_->pb = file_->context();
  }
  // Has to cope with a sink abandoned at any stage, so members may still be null here.
  ~FfmpegDeliverableSink() override {
    out_->pb = nullptr;  // the file's own, released with it
    ffmpeg().avformat_free_context(out_);
    ffmpeg().avcodec_free_context(&encoder_);
    ffmpeg().swr_free(&swr_);
    if (fifo_) ffmpeg().av_audio_fifo_free(fifo_);
    ffmpeg().av_frame_free(&frame_);
    ffmpeg().av_packet_free(&packet_);
    // FFmpeg puts the samples of all channels in one block that the first plane points to, so
    // freeing that pointer and then the pointer array releases everything.
    if (planes_) ffmpeg().av_freep(&planes_[0]);
    ffmpeg().av_freep(&planes_);
  }
  FfmpegDeliverableSink(const FfmpegDeliverableSink&) = delete;
  FfmpegDeliverableSink& operator=(const FfmpegDeliverableSink&) = delete;

  // Configures the encoder but doesn't open it; that happens in set_audio_input, which needs the
  // encoder and stream made here.
  Result<std::uint32_t> add_audio_stream() override {
    aac_ = ffmpeg().avcodec_find_encoder_by_name("aac");
    if (!aac_) return step_fail("MF_MT_SUBTYPE (AAC)", "avcodec_find_encoder_by_name: no \"aac\" encoder");
    encoder_ = ffmpeg().avcodec_alloc_context3(aac_);
    if (!encoder_) return av_fail("MFCreateMediaType (audio out)", "avcodec_alloc_context3", AVERROR(ENOMEM));
    // The AAC encoder works on planar float, so interleaved input of either type has to pass
    // through the converter first.
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->sample_rate = kSampleRate;
    ffmpeg().av_channel_layout_default(&encoder_->ch_layout, kChannels);
    encoder_->bit_rate = kAacBitRate;
    // One tick per sample, which lets encoder timestamps be plain sample counts.
    encoder_->time_base = AVRational{1, kSampleRate};
    // Raw AAC payload: the decoder configuration goes into the container, not into ADTS headers.
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    audio_ = ffmpeg().avformat_new_stream(out_, nullptr);
    if (!audio_) return av_fail("AddStream (audio)", "avformat_new_stream", AVERROR(ENOMEM));
    audio_->time_base = encoder_->time_base;
    packet_ = ffmpeg().av_packet_alloc();
    if (!packet_) return av_fail("AddStream (audio)", "av_packet_alloc", AVERROR(ENOMEM));
    return static_cast<std::uint32_t>(audio_->index);
  }

  // May be called again with another type after a refusal: the encoder is opened only once, while
  // the converter is rebuilt each time.
  Status set_audio_input(std::uint32_t, AudioInputType type) override {
    if (!ffmpeg().avcodec_is_open(encoder_)) {
      if (int rc = ffmpeg().avcodec_open2(encoder_, aac_, nullptr); rc < 0) return fail(av_error("avcodec_open2", rc));
      // Copied only after opening, because the decoder configuration that the container needs is
      // produced by then.
      if (int rc = ffmpeg().avcodec_parameters_from_context(audio_->codecpar, encoder_); rc < 0)
        return fail(av_error("avcodec_parameters_from_context", rc));
    }
    ffmpeg().swr_free(&swr_);
    const AVSampleFormat in_format = type == AudioInputType::Float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    // Rate and channel layout are equal on both sides, so only the sample format changes and no
    // resampling takes place.
    if (int rc = ffmpeg().swr_alloc_set_opts2(&swr_, &encoder_->ch_layout, encoder_->sample_fmt, kSampleRate,
                                     &encoder_->ch_layout, in_format, kSampleRate, 0, nullptr);
        rc < 0)
      return fail(av_error("swr_alloc_set_opts2", rc));
    if (int rc = ffmpeg().swr_init(swr_); rc < 0) return fail(av_error("swr_init", rc));
    // Two channels make 8 bytes per frame for float and 4 for PCM16; write_audio divides by this
    // to count frames.
    bytes_per_frame_ = ffmpeg().av_get_bytes_per_sample(in_format) * kChannels;
    return {};
  }

  Result<VideoPassthrough> open_video_passthrough(const fs::path& video_path) override {
    BRINDLE_TRYV(require_utf8_path(video_path));
    AVFormatContext* input = nullptr;
    // On failure FFmpeg frees the context itself, so there is nothing to close here.
    if (int rc = ffmpeg().avformat_open_input(&input, video_path.c_str(), nullptr, nullptr); rc < 0)
      return av_fail("MFCreateSourceReaderFromURL (video passthrough)", "avformat_open_input", rc);
    // From here the reader owns the input, and each later error return closes it.
    auto reader = std::make_unique<FfmpegVideoReader>(input);
    const int index = ffmpeg().av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return av_fail("GetCurrentMediaType (video native)", "av_find_best_stream", index);
    reader->select(index);
    const AVStream* source = input->streams[index];
    video_ = ffmpeg().avformat_new_stream(out_, nullptr);
    if (!video_) return av_fail("AddStream (video)", "avformat_new_stream", AVERROR(ENOMEM));
    if (int rc = ffmpeg().avcodec_parameters_copy(video_->codecpar, source->codecpar); rc < 0)
      return av_fail("AddStream (video)", "avcodec_parameters_copy", rc);
    // The source container's tag need not be valid in ours; the muxer picks its own.
    video_->codecpar->codec_tag = 0;
    // Only a request: writing the header may choose another time base for this stream, which is
    // why the source's own is also kept below.
    video_->time_base = source->time_base;
    // Only 1 means the container can hold this codec; both 0 and a negative "unknown" answer are
    // refused before anything is written.
    if (ffmpeg().avformat_query_codec(out_->oformat, source->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
      return step_fail("SetInputMediaType (video passthrough)",
                       fmt::format("{} cannot be stored in {}", ffmpeg().avcodec_get_name(source->codecpar->codec_id),
                                   out_->oformat->name));
    video_source_time_base_ = source->time_base;
    return VideoPassthrough{.reader = std::move(reader), .video_stream = static_cast<std::uint32_t>(video_->index)};
  }

  // Writes the container header, so all streams must exist and the encoder must be open. The frame
  // and FIFO made here are sized by the encoder's frame_size, which is known only after opening.
  Status begin_writing() override {
    if (int rc = ffmpeg().avformat_write_header(out_, nullptr); rc < 0)
      return av_fail("BeginWriting (deliverable)", "avformat_write_header", rc);
    frame_ = ffmpeg().av_frame_alloc();
    if (!frame_) return av_fail("MFCreateMemoryBuffer (audio)", "av_frame_alloc", AVERROR(ENOMEM));
    frame_->format = encoder_->sample_fmt;
    frame_->sample_rate = kSampleRate;
    // Format, sample count and channel layout must all be set before the buffer is requested,
    // since its size follows from them.
    frame_->nb_samples = encoder_->frame_size;
    if (int rc = ffmpeg().av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout); rc < 0)
      return av_fail("MFCreateMemoryBuffer (audio)", "av_channel_layout_copy", rc);
    if (int rc = ffmpeg().av_frame_get_buffer(frame_, 0); rc < 0)
      return av_fail("MFCreateMemoryBuffer (audio)", "av_frame_get_buffer", rc);
    // Room for two frames is just the starting size; the FIFO grows by itself when a longer chunk
    // is written.
    fifo_ = ffmpeg().av_audio_fifo_alloc(encoder_->sample_fmt, kChannels, encoder_->frame_size * 2);
    if (!fifo_) return av_fail("MFCreateMemoryBuffer (audio)", "av_audio_fifo_alloc", AVERROR(ENOMEM));
    return {};
  }

  // Converts one chunk, queues it and encodes as many whole frames as the queue holds. From 48,000
  // samples with a frame size of 1,024, 46 frames are encoded and 896 samples wait for the next
  // chunk.
  Status write_audio(std::uint32_t, std::span<const std::uint8_t> bytes, std::int64_t start,
                     std::int64_t) override {
    const int frames = static_cast<int>(bytes.size() / static_cast<std::size_t>(bytes_per_frame_));
    if (frames == 0) return {};
    // The caller's start time counts only when nothing is queued; otherwise the timestamps run on
    // from the samples already there. A start of 10,000,000 becomes sample 48,000.
    if (ffmpeg().av_audio_fifo_size(fifo_) == 0) next_pts_ = ffmpeg().av_rescale_q_rnd(start, kHundredNs, encoder_->time_base,
                                                                     AV_ROUND_NEAR_INF);
    BRINDLE_TRYV(reserve_planes(frames));
    // Interleaved input is a single plane, hence one pointer for both channels.
    const std::uint8_t* in[] = {bytes.data()};
    const int converted = ffmpeg().swr_convert(swr_, planes_, frames, in, frames);
    if (converted < 0) return av_fail("WriteSample (audio)", "swr_convert", converted);
    // A short write would lose samples and shift all later audio, so it counts as a failure even
    // without an error code.
    if (int rc = ffmpeg().av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes_), converted); rc < converted)
      return av_fail("WriteSample (audio)", "av_audio_fifo_write", rc < 0 ? rc : AVERROR(ENOMEM));
    while (ffmpeg().av_audio_fifo_size(fifo_) >= encoder_->frame_size)
      BRINDLE_TRYV(encode_frame(encoder_->frame_size, "WriteSample (audio)"));
    return {};
  }

  Status write_video(std::uint32_t, VideoSample sample, std::int64_t time) override {
    // Only packets wrapped by this file's reader can be written; the cast turns any other payload
    // into an error.
    auto* payload = dynamic_cast<PacketPayload*>(sample.payload.get());
    if (!payload) return step_fail("WriteSample (video)", "sample was not read from the video passthrough");
    AVPacket* packet = payload->packet;
    // One shift for every packet, in the source's own units, so durations stay exactly as recorded.
    const std::int64_t shift = time - sample.time;
    // The conversion is repeated only when the shift changes. A shift of 5,000,000, half a second,
    // is 45,000 ticks of 1/90,000 s; the initial zeros already agree with each other.
    if (shift != shift_) {
      shift_ = shift;
      shift_ticks_ = ffmpeg().av_rescale_q(shift, kHundredNs, video_source_time_base_);
    }
    // Both timestamps move by the same amount, which keeps the distance between decoding and
    // presentation.
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift_ticks_;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift_ticks_;
    packet->stream_index = video_->index;
    // Marks the byte position as unknown, since the offset in the source file means nothing in the
    // new one.
    packet->pos = -1;
    ffmpeg().av_packet_rescale_ts(packet, video_source_time_base_, video_->time_base);
    // The muxer takes over the packet's data and may hold it back to order the streams by time.
    // The payload then frees only the emptied packet.
    if (int rc = ffmpeg().av_interleaved_write_frame(out_, packet); rc < 0)
      return av_fail("WriteSample (video)", "av_interleaved_write_frame", rc);
    return {};
  }

  // The order matters: queued samples, then the encoder's delayed packets, then the trailer, and
  // only then syncing and closing the file. An error at any step is returned, so the caller won't
  // put the file in place.
  Status finalize() override {
    if (const int rest = ffmpeg().av_audio_fifo_size(fifo_); rest > 0) BRINDLE_TRYV(encode_frame(rest, "Finalize (deliverable)"));
    // A null frame tells the encoder that no more input follows, so it gives out the packets it
    // was still holding.
    if (int rc = ffmpeg().avcodec_send_frame(encoder_, nullptr); rc < 0)
      return av_fail("Finalize (deliverable)", "avcodec_send_frame", rc);
    BRINDLE_TRYV(drain_encoder("Finalize (deliverable)"));
    // Also flushes packets the muxer held back for interleaving, so both streams must be complete
    // by now.
    if (int rc = ffmpeg().av_write_trailer(out_); rc < 0) return av_fail("Finalize (deliverable)", "av_write_trailer", rc);
    // On the disk before it may replace a good deliverable.
    if (auto synced = file_->sync(); !synced)
      return step_fail("Finalize (deliverable)", "fsync: " + synced.error().format_chain());
    // Detached first so that the muxer context doesn't keep a pointer to I/O state that is about
    // to be closed.
    out_->pb = nullptr;
    if (auto closed = file_->close(); !closed)
      return step_fail("Finalize (deliverable)", "close: " + closed.error().format_chain());
    return {};
  }

 private:
  // Makes room for `frames` samples per channel. The buffer only grows, so chunks of equal length
  // allocate once.
  Status reserve_planes(int frames) {
    if (frames <= planes_capacity_) return {};
    if (planes_) ffmpeg().av_freep(&planes_[0]);
    ffmpeg().av_freep(&planes_);
    // Cleared before allocating, so a failure can't leave a capacity that describes freed memory.
    planes_capacity_ = 0;
    if (int rc = ffmpeg().av_samples_alloc_array_and_samples(&planes_, nullptr, kChannels, frames, encoder_->sample_fmt, 0);
        rc < 0)
      return av_fail("MFCreateMemoryBuffer (audio)", "av_samples_alloc_array_and_samples", rc);
    planes_capacity_ = frames;
    return {};
  }

  // Encodes `frames` samples from the FIFO (a short frame only at the end).
  Status encode_frame(int frames, const char* step) {
    // The encoder may still hold a reference to the previous frame's data; in that case this gives
    // the frame its own buffer before it is overwritten.
    if (int rc = ffmpeg().av_frame_make_writable(frame_); rc < 0) return av_fail(step, "av_frame_make_writable", rc);
    if (ffmpeg().av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), frames) < frames)
      return av_fail(step, "av_audio_fifo_read", AVERROR(EIO));
    frame_->nb_samples = frames;
    // An encoder that can't take a short last frame gets one filled up with silence: 896 samples
    // are followed by 128 silent ones.
    if (frames < encoder_->frame_size && !(aac_->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
      ffmpeg().av_samples_set_silence(frame_->data, frames, encoder_->frame_size - frames, kChannels, encoder_->sample_fmt);
      frame_->nb_samples = encoder_->frame_size;
    }
    frame_->pts = next_pts_;
    // Advances by the real samples only, without the padding.
    next_pts_ += frames;
    if (int rc = ffmpeg().avcodec_send_frame(encoder_, frame_); rc < 0) return av_fail(step, "avcodec_send_frame", rc);
    // Restores the full size after a short frame, so the frame describes its whole buffer again.
    frame_->nb_samples = encoder_->frame_size;
    return drain_encoder(step);
  }

  // Moves every packet the encoder has ready into the muxer. Needing more input and being fully
  // flushed are both normal ends, so the same loop serves single frames and the final flush.
  Status drain_encoder(const char* step) {
    for (;;) {
      const int rc = ffmpeg().avcodec_receive_packet(encoder_, packet_);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return av_fail(step, "avcodec_receive_packet", rc);
      packet_->stream_index = audio_->index;
      // The encoder counts samples, but the stream's time base may have changed when the header
      // was written.
      ffmpeg().av_packet_rescale_ts(packet_, encoder_->time_base, audio_->time_base);
      if (int wrc = ffmpeg().av_interleaved_write_frame(out_, packet_); wrc < 0)
        return av_fail(step, "av_interleaved_write_frame", wrc);
    }
  }

  AVFormatContext* out_;
  std::unique_ptr<PrivateOutput> file_;
  const AVCodec* aac_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  // Belongs to out_ and is freed with it, as is video_.
  AVStream* audio_ = nullptr;
  SwrContext* swr_ = nullptr;
  int bytes_per_frame_ = 8;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::uint8_t** planes_ = nullptr;
  // In samples per channel, not bytes.
  int planes_capacity_ = 0;
  std::int64_t next_pts_ = 0;  // encoder time of the FIFO's first sample
  AVStream* video_ = nullptr;
  AVRational video_source_time_base_{1, 1};
  std::int64_t shift_ = 0;
  std::int64_t shift_ticks_ = 0;
};

}  // namespace

Status require_utf8_path(const fs::path& path) {
  // The lossy conversion alters only what isn't valid UTF-8, so any difference from the original
  // means the path is refused.
  if (utf8_lossy(path.native()) != path.native())
    return fail(fmt::format("path is not valid UTF-8: {}", path_to_text_lossy(path)));
  return {};
}

Result<std::unique_ptr<DeliverableSink>> open_ffmpeg_deliverable_sink(const fs::path& path, const char* format_name) {
  BRINDLE_TRYV(ensure_mf_started());
  AVFormatContext* output = nullptr;
  if (int rc = ffmpeg().avformat_alloc_output_context2(&output, nullptr, format_name, path.c_str()); rc < 0 || !output)
    return av_fail("MF_TRANSCODE_CONTAINERTYPE (deliverable)", "avformat_alloc_output_context2",
                   rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND);
  auto file = PrivateOutput::create(path);
  if (!file) {
    // No sink owns the context yet, so it has to be freed by hand on this path.
    ffmpeg().avformat_free_context(output);
    return fail(std::move(file).error().context("open").context("MFCreateSinkWriterFromURL (deliverable)"));
  }
  return std::unique_ptr<DeliverableSink>(std::make_unique<FfmpegDeliverableSink>(output, std::move(*file)));
}

}  // namespace brindle::video
