#pragma once
// The loopback media server through which the page's media elements play recordings: HTTP on
// 127.0.0.1 at a free port, answering only GET and HEAD of "/{token}/{encoded absolute path
// without its leading slash}"
// (the token 32 random bytes per run) for paths that some recording row holds as one of its
// media files, byte for byte. Files are streamed from their open descriptor with single-range
// support. Every refusal is the same 404, and no answer carries a CORS header, so media elements
// play while scripts cannot read the bytes.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::app {

// Every connection holds one worker until it closes or has been idle this long, and every
// source switch of the page opens a new connection (the old element's may linger until the page
// collects it), so stepping quickly through recordings makes dozens within a second or two. The
// library's own pool has max(8, cores - 1) workers and keeps idle connections 5 s.
inline constexpr std::chrono::seconds kMediaIdleTimeout{2};
inline constexpr std::size_t kMediaWorkers = 64;

class MediaServer {
 public:
  // Binds 127.0.0.1 on a free port, draws the token and starts serving; returns once requests
  // are answered. Without a store every request is refused until attach_store, so the server
  // can start before the window while the store opens later, in the setup.
  static Result<std::unique_ptr<MediaServer>> start();
  static Result<std::unique_ptr<MediaServer>> start(std::shared_ptr<storage::Storage> store);
  // The share of the store whose rows name the files that may be served.
  void attach_store(std::shared_ptr<storage::Storage> store);
  ~MediaServer();  // stops
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Closes the listener and every connection and waits for the workers; idempotent. Called
  // before a restart replaces the process.
  void stop();

  int port() const;
  // "http://127.0.0.1:{port}/{token}/"
  const std::string& base_url() const;
  // The address of one file (see media_url).
  std::string url_for(std::string_view absolute_path) const;

  struct Impl;

 private:
  explicit MediaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindle::app
