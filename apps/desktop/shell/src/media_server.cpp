#include "brindle/app/media_server.hpp"
#include "brindle/unique_fd.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "brindle/app/byte_range.hpp"
#include "brindle/app/media_url.hpp"
#include "brindle/log.hpp"
#include "brindle/sodium_init.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/text.hpp"
#include "brindle/thread.hpp"

namespace brindle::app {

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kChunkBytes = 64 * 1024;

using Fd = UniqueFd;

std::string lower_extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return ascii_lower(path.substr(dot + 1));
}

std::string content_type_for(std::string_view path) {
  std::string ext = lower_extension(path);
  if (ext == "ogg" || ext == "opus") return "audio/ogg";
  if (ext == "mp4") return "video/mp4";
  if (ext == "m4a") return "audio/mp4";
  return "application/octet-stream";
}

// The one answer to every request outside the rule, whatever the reason.
void not_found(httplib::Response& res) {
  res = httplib::Response();
  res.status = 404;
}

// The library parses Range itself and would apply it to whatever we answer (a 404 body too) or
// answer multipart; this server decides ranges on its own. The Request is a non-const object of
// the library's connection loop, handed to handlers by const reference.
void drop_library_ranges(const httplib::Request& req) { const_cast<httplib::Request&>(req).ranges.clear(); }

}  // namespace

struct MediaServer::Impl {
  std::mutex store_mutex;  // guards `store` only
  std::shared_ptr<storage::Storage> store;  // none yet: every request is refused
  httplib::Server server;
  Worker<void> listener;
  int port = 0;
  std::string token;
  std::string host;    // "127.0.0.1:{port}", the only Host answered
  std::string prefix;  // "/{token}/"
  std::string base;
  std::mutex stop_mutex;
  bool stopped = false;
  std::atomic<bool> listen_ended{false};

  // Paths admitted once stay admitted for the run, so playback does not wait for the store's
  // lock behind a long write. Never held while the store's lock is taken.
  std::mutex admitted_mutex;
  std::unordered_set<std::string> admitted;

  std::shared_ptr<storage::Storage> current_store() {
    std::lock_guard lock(store_mutex);
    return store;
  }

  bool is_admitted(storage::Storage& db, const std::string& path) {
    {
      std::lock_guard lock(admitted_mutex);
      if (admitted.contains(path)) return true;
    }
    auto found = storage::is_recording_media_path(db, path);
    if (!found) {
      log_brindle("media server: recording lookup failed: " + found.error().format_chain());
      return false;
    }
    if (!*found) return false;
    std::lock_guard lock(admitted_mutex);
    admitted.insert(path);
    return true;
  }

  bool token_matches(std::string_view target) const {
    if (target.size() < prefix.size()) return false;
    // Compared in constant time: the token is the only secret between the page and the server.
    return sodium_memcmp(target.data(), prefix.data(), prefix.size()) == 0;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    drop_library_ranges(req);
    if (req.method != "GET" && req.method != "HEAD") return not_found(res);
    if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host) return not_found(res);
    if (!token_matches(req.target)) return not_found(res);
    // The prefix's last slash is the path's first: ".../{token}/home/u/a.ogg" is "/home/u/a.ogg".
    auto decoded = percent_decode_path(std::string_view(req.target).substr(prefix.size()));
    if (!decoded) return not_found(res);
    const std::string path = "/" + *decoded;
    auto store_now = current_store();
    if (!store_now || !is_admitted(*store_now, path)) return not_found(res);

    // O_NOFOLLOW: a row file replaced by a symbolic link leads nowhere; O_NONBLOCK: a FIFO put
    // in its place does not hold the worker at open.
    auto fd = std::make_shared<Fd>(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd->fd < 0 || ::fstat(fd->fd, &st) != 0 || !S_ISREG(st.st_mode)) return not_found(res);
    const auto size = static_cast<std::uint64_t>(st.st_size);

    std::optional<std::string> range_header;  // the library hands out header values as copies
    if (req.get_header_value_count("Range") == 1) range_header = req.get_header_value("Range");
    ByteRange range = resolve_byte_range(range_header ? std::optional<std::string_view>(*range_header) : std::nullopt, size);

    res = httplib::Response();
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    std::uint64_t first = 0;
    std::uint64_t count = size;
    res.status = 200;
    if (range.kind == ByteRange::Kind::Part) {
      first = range.first;
      count = range.last - range.first + 1;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                          "/" + std::to_string(size));
    }
    res.set_header("Accept-Ranges", "bytes");
    const std::string type = content_type_for(path);
    if (count == 0) {
      res.set_header("Content-Type", type);
      return;  // the library writes Content-Length: 0
    }
    res.set_content_provider(
        static_cast<std::size_t>(count), type,
        [fd, first, buffer = std::make_shared<std::vector<char>>(kChunkBytes)](std::size_t offset, std::size_t length,
                                                                               httplib::DataSink& sink) {
          std::size_t want = length < buffer->size() ? length : buffer->size();
          ssize_t got = ::pread(fd->fd, buffer->data(), want, static_cast<off_t>(first + offset));
          // A file cut short under us ends the answer early; the client sees a short body.
          if (got <= 0) return false;
          return sink.write(buffer->data(), static_cast<std::size_t>(got));
        });
  }
};

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() { stop(); }

Result<std::unique_ptr<MediaServer>> MediaServer::start(std::shared_ptr<storage::Storage> store) {
  auto started = BRINDLE_TRY(start());
  started->attach_store(std::move(store));
  return started;
}

void MediaServer::attach_store(std::shared_ptr<storage::Storage> store) {
  std::lock_guard lock(impl_->store_mutex);
  impl_->store = std::move(store);
}

Result<std::unique_ptr<MediaServer>> MediaServer::start() {
  ensure_sodium();
  auto impl = std::make_unique<Impl>();

  std::array<unsigned char, kTokenBytes> raw{};
  randombytes_buf(raw.data(), raw.size());
  std::array<char, kTokenBytes * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  sodium_memzero(raw.data(), raw.size());
  impl->token.assign(hex.data(), kTokenBytes * 2);
  impl->prefix = "/" + impl->token + "/";

  Impl* self = impl.get();
  auto& svr = impl->server;
  svr.set_keep_alive_timeout(kMediaIdleTimeout.count());
  svr.new_task_queue = [] { return new httplib::ThreadPool(kMediaWorkers); };
  svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    drop_library_ranges(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handler = [self](const httplib::Request& req, httplib::Response& res) { self->serve(req, res); };
  svr.Get(".*", handler);
  // Called for every answer of 400 and above, ours included.
  svr.set_error_handler(httplib::Server::HandlerWithResponse([self](const httplib::Request& req,
                                                                      httplib::Response& res) {
    drop_library_ranges(req);
    if (res.status == 416 && !res.has_header("Content-Range")) {
      // The library refused a Range it could not parse before routing; our own reading of it
      // decides (a malformed one gives the whole file).
      self->serve(req, res);
    } else if (res.status != 416) {
      not_found(res);
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  // The library listens with a backlog of 5: a page opening connections quickly (one per media
  // element) overflows it, and every dropped handshake costs the client a one-second retry. The
  // listening socket is the one given to the options hook, so it is listened on again with the
  // system's maximum once bound.
  int listen_fd = -1;
  svr.set_socket_options([&listen_fd](int fd) {
    httplib::default_socket_options(fd);
    listen_fd = fd;
  });
  impl->port = svr.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) return fail("media server: cannot bind 127.0.0.1");
  svr.set_socket_options(httplib::default_socket_options);
  if (listen_fd < 0 || ::listen(listen_fd, SOMAXCONN) != 0) {
    return fail(Error(os_error(errno)).context("media server: listen"));
  }
  impl->host = "127.0.0.1:" + std::to_string(impl->port);
  impl->base = "http://" + impl->host + impl->prefix;

  auto listener = Worker<void>::spawn("media-server", [self] {
    self->server.listen_after_bind();
    self->listen_ended = true;
  });
  if (!listener) return fail(std::move(listener).error().context("media server"));
  impl->listener = std::move(*listener);
  // The library's stop() does nothing before its loop runs, so stop() could not end it then.
  while (!svr.is_running() && !impl->listen_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

void MediaServer::stop() {
  if (!impl_) return;
  std::lock_guard lock(impl_->stop_mutex);
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->server.stop();
  if (impl_->listener.joinable()) {
    auto joined = impl_->listener.join("media server thread panicked");
    if (!joined) log_brindle("media server: " + joined.error().format_chain());
  }
}

int MediaServer::port() const { return impl_->port; }

const std::string& MediaServer::base_url() const { return impl_->base; }

std::string MediaServer::url_for(std::string_view absolute_path) const { return media_url(impl_->base, absolute_path); }

}  // namespace brindle::app
