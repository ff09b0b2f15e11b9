#include "ffmpeg_loader.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "brindle/log.hpp"
#include "ffmpeg_sonames.hpp"  // generated at configure time: kFfmpegSonames

namespace brindle::video {
namespace {

std::string dl_error_text() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

std::atomic<const FfmpegApi*> g_loaded{nullptr};
std::span<const char* const> g_sonames = kFfmpegSonames;

}  // namespace

Result<FfmpegApi> load_ffmpeg_from(std::span<const char* const> sonames) {
  std::vector<void*> handles;
  auto release = [&handles] {
    for (void* h : handles) ::dlclose(h);
  };
  for (const char* soname : sonames) {
    // Local: the symbols are found through these handles only, and never stand in for another
    // library's.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      Error error = Error(dl_error_text()).context(fmt::format("dlopen {}", soname)).context("load FFmpeg");
      release();
      return fail(std::move(error));
    }
    handles.push_back(handle);
  }

  FfmpegApi api;
  auto resolve = [&handles](const char* name) -> void* {
    for (void* h : handles)
      if (void* symbol = ::dlsym(h, name)) return symbol;
    return nullptr;
  };
  const char* missing = nullptr;
#define BRINDLE_FFMPEG_RESOLVE(name)                                             \
  if (!missing) {                                                                \
    api.name = reinterpret_cast<decltype(api.name)>(resolve(#name));             \
    if (!api.name) missing = #name;                                              \
  }
  BRINDLE_FFMPEG_FUNCTIONS(BRINDLE_FFMPEG_RESOLVE)
#undef BRINDLE_FFMPEG_RESOLVE
  if (missing) {
    release();
    return fail(Error(fmt::format("function {} not found in {}", missing, fmt::join(sonames, ", ")))
                    .context("load FFmpeg"));
  }
  return api;
}

Result<const FfmpegApi*> load_ffmpeg() {
  static std::once_flag once;
  // Never destroyed: the libraries stay loaded for the process, and a detached worker may still be
  // inside FFmpeg while exit runs the static destructors.
  static Result<FfmpegApi>& outcome = *new Result<FfmpegApi>(fail("not loaded"));
  std::call_once(once, [] {
    outcome = load_ffmpeg_from(g_sonames);
    if (outcome) g_loaded.store(&*outcome, std::memory_order_release);
    else log_video(fmt::format("FFmpeg unavailable: {}", outcome.error().format_chain()));
  });
  if (!outcome) return fail(outcome.error());
  return &*outcome;
}

void use_ffmpeg_sonames(std::span<const char* const> sonames) { g_sonames = sonames; }

const FfmpegApi& ffmpeg() {
  const FfmpegApi* api = g_loaded.load(std::memory_order_acquire);
  if (!api) {
    // A programming error: an FFmpeg object made without passing load_ffmpeg().
    log_video("FFmpeg called before it was loaded");
    std::abort();
  }
  return *api;
}

}  // namespace brindle::video
