/*
 * Sends one blocking libcurl request and gathers the answer in a Fetched. While the transfer runs,
 * libcurl calls on_header and on_body with pointers to locals of fetch, so neither may be used
 * after it returns. Header names are lowered on arrival, and the lookups compare exactly, so
 * callers must ask in lower case.
 */
#include "http_fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace shell_test {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "Content-Type: text/html\r\n" is stored as "content-type" and "text/html". Only the first colon
// splits, so an address in the value stays whole; the blank closing line has no colon and is
// skipped.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* out = static_cast<Fetched*>(user);
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    out->headers.emplace_back(lower(line.substr(0, colon)), value);
  } else if (line.rfind("HTTP/", 0) == 0) {
    out->headers.clear();  // a new answer (after 100 Continue, say)
  }
  // Any other count would make libcurl abort the transfer.
  return size * n;
}

struct BodyTarget {
  Fetched* out;
  const FetchOptions* options;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<BodyTarget*>(user);
  if (t->options->on_body) {
    t->options->on_body(data, size * n);
  } else {
    t->out->body.append(data, size * n);
  }
  return size * n;
}

}  // namespace

// When a header is repeated, the first one received is returned.
std::optional<std::string> Fetched::header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers) {
    if (k == lower_name) return v;
  }
  return std::nullopt;
}

bool Fetched::has_header_prefix(const std::string& lower_prefix) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return h.first.rfind(lower_prefix, 0) == 0; });
}

Fetched fetch(const std::string& url, const FetchOptions& options) {
  Fetched out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.error = "curl_easy_init";
    return out;
  }
  curl_slist* list = nullptr;
  for (const auto& h : options.headers) list = curl_slist_append(list, h.c_str());
  BodyTarget target{&out, &options};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this, libcurl would send "/a/../b" as "/b".
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  if (options.method == "HEAD") {
    // A HEAD answer announces a length but brings no body; set as a custom method, it would leave
    // libcurl waiting for one.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (options.method != "GET") {
    // The post fields below turn the request into a POST, and this replaces only the verb, so PUT
    // or DELETE goes out by the same path.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    // An empty body with its length, so the server need not wait for the end of one.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    out.error = curl_easy_strerror(rc);
  }
  // Read after a failure too: a timeout in mid-body leaves both the received status and an error
  // text.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  // libcurl does not copy the list, so it is freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return out;
}

}  // namespace shell_test
