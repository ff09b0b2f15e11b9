#pragma once
// FFmpeg loaded when first needed instead of with the program: its libraries and the codec tree
// under them cost every start tens of milliseconds of mapping and relocation, and only a
// recording with video, a deliverable or a rewrite uses them. The headers stay the source of the
// types, constants and macros; the functions are called through the table below.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <span>

#include "brindle/error.hpp"

// Every FFmpeg function the module calls.
#define BRINDLE_FFMPEG_FUNCTIONS(X)                                                                   \
  X(av_audio_fifo_alloc) X(av_audio_fifo_free) X(av_audio_fifo_read) X(av_audio_fifo_size)            \
  X(av_audio_fifo_write) X(av_channel_layout_copy) X(av_channel_layout_default) X(av_dict_free)       \
  X(av_dict_set) X(av_find_best_stream) X(av_frame_alloc) X(av_frame_free) X(av_frame_get_buffer)     \
  X(av_frame_make_writable) X(av_free) X(av_freep) X(av_get_bytes_per_sample)                         \
  X(av_interleaved_write_frame) X(av_log_format_line2) X(av_log_get_level) X(av_log_set_callback)     \
  X(av_log_set_level) X(av_malloc) X(av_packet_alloc) X(av_packet_free) X(av_packet_rescale_ts)       \
  X(av_packet_unref) X(av_read_frame) X(av_rescale_q) X(av_rescale_q_rnd)                             \
  X(av_samples_alloc_array_and_samples) X(av_samples_set_silence) X(av_strerror) X(av_write_frame)    \
  X(av_write_trailer) X(avcodec_alloc_context3) X(avcodec_find_encoder_by_name)                       \
  X(avcodec_free_context) X(avcodec_get_name) X(avcodec_is_open) X(avcodec_open2)                     \
  X(avcodec_parameters_copy) X(avcodec_parameters_from_context) X(avcodec_receive_packet)             \
  X(avcodec_send_frame) X(avformat_alloc_output_context2) X(avformat_close_input)                     \
  X(avformat_free_context) X(avformat_new_stream) X(avformat_open_input) X(avformat_query_codec)      \
  X(avformat_write_header) X(avio_alloc_context) X(avio_context_free) X(avio_flush)                   \
  X(sws_freeContext) X(sws_getContext) X(sws_scale) X(swr_alloc_set_opts2) X(swr_convert)             \
  X(swr_free) X(swr_init)

namespace brindle::video {

struct FfmpegApi {
#define BRINDLE_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
  BRINDLE_FFMPEG_FUNCTIONS(BRINDLE_FFMPEG_MEMBER)
#undef BRINDLE_FFMPEG_MEMBER
};

// Loads FFmpeg's libraries by the sonames the build was configured with and resolves the table,
// once for the process (any thread; concurrent callers wait for the first). Later calls return
// the first outcome, a failure included: a missing library or function is an error value
// ("load FFmpeg: dlopen libavcodec.so.59: ..."), never a crash.
Result<const FfmpegApi*> load_ffmpeg();

// The table load_ffmpeg() filled. Only for code holding an FFmpeg object, which exists only
// after a successful load.
const FfmpegApi& ffmpeg();

// The same load from the given sonames into a fresh table, not once-only and without touching
// the process's table (tests point it at libraries that are missing or lack the functions). On
// success the libraries stay loaded for the process's life.
Result<FfmpegApi> load_ffmpeg_from(std::span<const char* const> sonames);

// Test seam: the sonames the process's first load_ffmpeg() opens in place of the configured ones
// (no effect once it has run).
void use_ffmpeg_sonames(std::span<const char* const> sonames);

}  // namespace brindle::video
