#pragma once
// A plain libcurl request for the media server tests: any method, the exact target as written
// (no dot-segment removal), extra headers, and the answer's status, headers and body.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell_test {

struct Fetched {
  long status = 0;  // 0: no answer (the text is in error)
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string error;

  std::optional<std::string> header(const std::string& lower_name) const;
  bool has_header_prefix(const std::string& lower_prefix) const;
};

struct FetchOptions {
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"; "Host: x" replaces curl's own
  long timeout_ms = 10000;
  // Given: each piece of the body goes here instead of into Fetched::body.
  std::function<void(const char*, std::size_t)> on_body;
};

inline FetchOptions with_method(std::string method) {
  FetchOptions o;
  o.method = std::move(method);
  return o;
}
inline FetchOptions with_header(std::string header) {
  FetchOptions o;
  o.headers.push_back(std::move(header));
  return o;
}
inline FetchOptions with_timeout(long ms) {
  FetchOptions o;
  o.timeout_ms = ms;
  return o;
}

Fetched fetch(const std::string& url, const FetchOptions& options = {});

}  // namespace shell_test
