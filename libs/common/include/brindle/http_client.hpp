#pragma once
// Blocking HTTP client over libcurl: a whole-request time-out per client, the proxy chosen per
// client (none, the environment's, or an explicit address), JSON and multipart bodies.
//
// A request that gets no status line fails with the transport's text (libcurl's own words, such
// as "Operation timed out after 300 milliseconds" or "Recv failure: Connection reset by peer"),
// which callers' retry and wording rules search. Texts never contain header values or proxy
// credentials.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brindle/error.hpp"

namespace brindle::http {

enum class ProxyMode {
  Off,          // no proxy at all, whatever the environment says
  Environment,  // HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY, in upper or lower case
  Explicit,     // ClientOptions::proxy_url for every request, plain and TLS alike
};

struct ClientOptions {
  // Limit on each request as a whole, from connecting to the end of the response body; 0 for none.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  ProxyMode proxy_mode = ProxyMode::Off;
  // Explicit mode: a URL with the scheme http, https, socks4, socks4a, socks5 or socks5h and
  // optional user name and password, or "host:port" read as an http proxy.
  std::string proxy_url;
  // Largest response body accepted, in bytes; 0 for no limit. A longer body fails the request
  // with "response body larger than {N} bytes" as soon as it is declared or has arrived that far,
  // so a hostile or broken peer cannot fill the memory. With a limit, a declared Content-Length
  // within it is reserved at once, so the body is held in one allocation of its size.
  std::uint64_t max_body_bytes = 0;
};

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// One field of a multipart/form-data body: in-memory data, or the contents of `file`
// (streamed from disk) when `file` is not empty.
struct MultipartPart {
  std::string name;
  std::string data;
  std::filesystem::path file;
  std::string filename;      // the part's file name; a file part defaults to the file's own
  std::string content_type;  // sent when not empty
};

struct Response {
  int status = 0;
  std::string body;
  // Set when the transport failed after the status line arrived: the body is then incomplete.
  std::optional<Error> body_error;

  bool success() const { return status >= 200 && status <= 299; }
  // The body as valid UTF-8 text; an incomplete body counts as empty.
  std::string text() const;
};

class Client {
 public:
  // Fails only on an unusable explicit proxy (the text says why, without the address) or when
  // libcurl cannot be set up.
  static Result<Client> build(const ClientOptions& options);

  // A URL that does not parse, or whose scheme is not http or https, fails with
  // "invalid URL: {why}" before anything is sent; no scheme is ever guessed.

  Result<Response> get(const std::string& url, const Headers& headers = {}) const;
  // `content_type` goes out as the Content-Type header.
  Result<Response> post(const std::string& url, const Headers& headers,
                        std::string_view content_type, std::string_view body) const;
  Result<Response> patch(const std::string& url, const Headers& headers,
                         std::string_view content_type, std::string_view body) const;
  // The value written compactly as application/json.
  Result<Response> post_json(const std::string& url, const Headers& headers,
                             const nlohmann::json& body) const;
  Result<Response> post_multipart(const std::string& url, const Headers& headers,
                                  const std::vector<MultipartPart>& parts) const;

  std::chrono::milliseconds timeout() const;

 private:
  struct Impl;
  explicit Client(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// The proxy text as it will be used ("http://" added when there is no scheme, port 1080 for a
// SOCKS proxy without one), or why it cannot be used. The error never contains the text.
Result<std::string> normalize_proxy_url(std::string_view text);

// The proxy text with its user name and password replaced by "***", for log lines.
std::string mask_proxy_url(std::string_view text);

// The standard reason phrase of a status code, or empty when it has none.
std::string_view reason_phrase(int status);
// "401 Unauthorized"; "599 <unknown status code>" for a code without a phrase.
std::string status_with_reason(int status);

}  // namespace brindle::http
