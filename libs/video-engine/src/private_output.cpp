/*
 * Lets FFmpeg write through a custom AVIO context onto a descriptor opened here, and makes files
 * and folder entries durable. FFmpeg reaches the descriptor through a pointer to fd_, so the
 * PrivateOutput must outlive each use of its context. To publish a finished file, call sync, then
 * close, then replace_with_temp; after close, sync returns success without doing anything.
 */
#include "private_output.hpp"

#include "ffmpeg_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "brindle/encoding.hpp"

namespace brindle::video {
namespace {

constexpr int kBufferBytes = 64 * 1024;

// FFmpeg's words for an error, as its own file output would give them.
Error av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ffmpeg().av_strerror(code, text, sizeof text);
  return Error(text);
}

int write_packet(void* opaque, std::uint8_t* data, int size) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on until
  // the whole packet is out.
  while (done < size) {
    ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    done += static_cast<int>(n);
  }
  return size;
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // AVSEEK_SIZE asks for the file size and must not move the position. AVSEEK_FORCE is stripped
  // below because lseek does not know that flag.
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
  }
  off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

}  // namespace

Result<std::unique_ptr<PrivateOutput>> PrivateOutput::create(const std::filesystem::path& path) {
  BRINDLE_TRYV(load_ffmpeg());
  // Made before the file is opened, so that the destructor closes the descriptor on a later
  // failure and &out->fd_ stays valid once the pointer is returned.
  std::unique_ptr<PrivateOutput> out(new PrivateOutput());
  out->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out->fd_ < 0) return fail(av_text(AVERROR(errno)));
  auto* buffer = static_cast<unsigned char*>(ffmpeg().av_malloc(kBufferBytes));
  if (buffer) out->context_ = ffmpeg().avio_alloc_context(buffer, kBufferBytes, 1, &out->fd_, nullptr, write_packet, seek);
  if (!out->context_) {
    // No context has taken the buffer yet, so it is freed here; av_free accepts null, which covers
    // a failed av_malloc.
    ffmpeg().av_free(buffer);
    return fail(av_text(AVERROR(ENOMEM)));
  }
  return out;
}

PrivateOutput::~PrivateOutput() {
  if (context_) {
    ffmpeg().avio_flush(context_);
    // avio_context_free leaves the buffer alone, and FFmpeg may have swapped it for another, so it
    // is freed through the context rather than through the pointer from create.
    ffmpeg().av_freep(&context_->buffer);
    ffmpeg().avio_context_free(&context_);
  }
  if (fd_ >= 0) ::close(fd_);
}

Status PrivateOutput::sync() {
  if (!context_) return {};
  // fsync covers only what the kernel already has, so FFmpeg's buffer must go out first.
  ffmpeg().avio_flush(context_);
  if (context_->error < 0) return fail(av_text(context_->error));
  if (::fsync(fd_) != 0) return fail(av_text(AVERROR(errno)));
  return {};
}

Status PrivateOutput::close() {
  if (!context_) return {};
  ffmpeg().avio_flush(context_);
  // Read before the context is freed. The descriptor is closed even after a write error, and that
  // error is reported ahead of one from close.
  const int error = context_->error;
  ffmpeg().av_freep(&context_->buffer);
  ffmpeg().avio_context_free(&context_);
  const int rc = ::close(fd_);
  const int close_errno = errno;
  fd_ = -1;
  if (error < 0) return fail(av_text(error));
  if (rc != 0) return fail(av_text(AVERROR(close_errno)));
  return {};
}

Status sync_folder(const std::filesystem::path& dir) {
  // parent_path of a bare file name is empty, which here means the current folder.
  const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error(e));
  return {};
}

Status replace_with_temp(const std::filesystem::path& temp, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(Error(ec.message())
                    .context(fmt::format("rename {} to {}", path_to_text_lossy(temp), path_to_text_lossy(path))));
  }
  // The new name itself must survive a power loss, or the folder may still list the old file.
  const std::filesystem::path folder = path.parent_path();
  // A failure here comes after the rename: the caller gets an error although `path` already names
  // the new file and `temp` is gone.
  BRINDLE_TRYV_CTX(sync_folder(folder), fmt::format("sync folder {}", path_to_text_lossy(folder)));
  return {};
}

}  // namespace brindle::video
