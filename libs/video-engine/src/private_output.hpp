#pragma once
// An FFmpeg output on a file this process creates itself: mode 0600, since recordings of calls
// are private to their user, and synced to the disk when asked, since FFmpeg's own file output
// offers neither.
#include <filesystem>
#include <memory>

#include "brindle/error.hpp"

struct AVIOContext;

namespace brindle::video {

class PrivateOutput {
 public:
  // Creates or truncates `path`. Errors here are FFmpeg's words for the system's error
  // ("No such file or directory"), without context.
  static Result<std::unique_ptr<PrivateOutput>> create(const std::filesystem::path& path);
  // Releases the file without syncing it (what was written stays in it).
  ~PrivateOutput();
  PrivateOutput(const PrivateOutput&) = delete;
  PrivateOutput& operator=(const PrivateOutput&) = delete;

  // Writable and seekable; owned here, so never closed with avio_close.
  AVIOContext* context() const { return context_; }
  // Everything written so far reaches the disk.
  Status sync();
  // Writes out what is buffered and closes the file; later calls do nothing.
  Status close();

 private:
  PrivateOutput() = default;
  AVIOContext* context_ = nullptr;
  int fd_ = -1;
};

// Makes a rename or a new name in `dir` durable.
Status sync_folder(const std::filesystem::path& dir);

// Gives the finished, synced file `temp` the name `path` (replacing what had it) and makes the
// new name durable; on a failed rename `temp` is removed and `path` stays as it was.
Status replace_with_temp(const std::filesystem::path& temp, const std::filesystem::path& path);

}  // namespace brindle::video
