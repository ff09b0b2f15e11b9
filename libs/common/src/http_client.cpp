/*
 * Sends HTTP requests through libcurl and returns the status with the body held whole in memory.
 * Client::build fixes the options and proxy settings; each request then makes its own curl handle,
 * sets its method and body on it and passes it to perform, which adds the common settings and runs
 * the transfer. A transfer that breaks after a status has arrived still yields a Response, with an
 * error for the body, but a body over the size limit fails the whole call. The proxy helpers
 * normalise addresses and keep credentials out of texts.
 */
#include "brindle/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <new>

#include "brindle/encoding.hpp"

namespace brindle::http {
namespace {

// libcurl's global state must be set up once, before the first handle.
bool curl_ready() {
  // Initialising a local static is thread-safe, so clients built at the same time still cause one
  // setup. The outcome is kept: after a failure every later call reports it again.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// The lower-case name wins when both are set. A variable that is set but empty counts as unset, so
// the other name is still tried.
std::string env_value(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The search resumes after the inserted text; otherwise replacing "*" with "***" would never end.
// An empty `what` would match at every position, so it leaves the text alone.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The user-and-password part of a proxy text (between "://" and the last "@" of the authority).
std::string proxy_userinfo(std::string_view proxy) {
  std::size_t first_at = proxy.find('@');
  if (first_at == std::string_view::npos) return {};
  std::size_t end = proxy.find('/', first_at);
  std::size_t last_at = proxy.rfind('@', end == std::string_view::npos ? proxy.size() : end);
  std::size_t scheme = proxy.find("://");
  std::size_t begin = (scheme != std::string_view::npos && scheme < first_at) ? scheme + 3 : 0;
  return std::string(proxy.substr(begin, last_at - begin));
}

// Owns the libcurl objects of one request and frees them on every return path. libcurl keeps
// pointers to the header list, the URL handle and the mime tree rather than copies, so they must
// live until the transfer is over.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  CURLU* url = nullptr;
  ~Easy() {
    if (mime != nullptr) curl_mime_free(mime);
    if (url != nullptr) curl_url_cleanup(url);
    if (headers != nullptr) curl_slist_free_all(headers);
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

// What append_body gathers during one transfer. `too_large` lets perform tell a body over the
// limit from other write errors; `handle` is there to ask for the declared length, and `reserved`
// makes that happen once.
struct BodySink {
  std::string body;
  std::uint64_t max_bytes = 0;  // 0: no limit
  bool too_large = false;
  bool reserved = false;
  CURL* handle = nullptr;
};

// libcurl calls this for each piece of the body. Returning a count other than the one offered ends
// the transfer, which is how both the limit and a lack of memory stop it. Allocation failures are
// caught here because an exception must not unwind through libcurl's C code.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (sink->max_bytes != 0 && !sink->reserved) {
    // Held in memory whole: reserving the declared length (under the cap) avoids the brief
    // double of growing by doubling.
    sink->reserved = true;
    // Stays -1 when the server declares no length, as with a chunked response; the body then
    // simply grows. The declared length is only a hint for the reservation, and the check below
    // counts the bytes that really arrive.
    curl_off_t declared = -1;
    curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared > 0 && static_cast<std::uint64_t>(declared) <= sink->max_bytes) {
      try {
        sink->body.reserve(static_cast<std::size_t>(declared));
      } catch (const std::exception&) {
        return 0;
      }
    }
  }
  // The body never grows past the limit, so this subtraction cannot wrap, while adding the sizes
  // could. With a limit of 10 and 8 bytes held, a piece of 2 is taken and a piece of 3 is refused
  // whole.
  if (sink->max_bytes != 0 && n > sink->max_bytes - sink->body.size()) {
    sink->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  try {
    sink->body.append(data, n);
    return n;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// An in-memory part read by libcurl straight from the caller's bytes, which outlive the request:
// curl_mime_data would copy them, and a large file would then be held twice.
struct PartReader {
  std::string_view bytes;
  std::size_t offset = 0;
};

std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* arg) {
  auto* reader = static_cast<PartReader*>(arg);
  // The offset never passes the end, so the difference cannot wrap. At the end it gives 0, which
  // libcurl reads as the end of the part.
  const std::size_t n = std::min(size * count, reader->bytes.size() - reader->offset);
  std::memcpy(buffer, reader->bytes.data() + reader->offset, n);
  reader->offset += n;
  return n;
}

// libcurl rewinds through this when it has to send the body a second time. Only absolute positions
// are supported; one equal to the size is valid and leaves nothing to read.
int seek_part(void* arg, curl_off_t offset, int origin) {
  auto* reader = static_cast<PartReader*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > reader->bytes.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  reader->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

void free_part(void* arg) { delete static_cast<PartReader*>(arg); }

// On success libcurl owns the reader and deletes it through free_part when the mime tree is freed;
// on failure it is still ours to delete. The size is passed along so that libcurl can declare the
// length of the request body.
bool attach_bytes(curl_mimepart* part, std::string_view bytes) {
  auto* reader = new (std::nothrow) PartReader{bytes};
  if (reader == nullptr) return false;
  if (curl_mime_data_cb(part, static_cast<curl_off_t>(bytes.size()), read_part, seek_part, free_part,
                        reader) != CURLE_OK) {
    delete reader;
    return false;
  }
  return true;
}

// The request URL parsed without any scheme guessing: libcurl would send "host:port/" as http,
// while an address without a scheme must fail with nothing sent. The text never holds the URL.
Status parse_request_url(Easy& easy, const std::string& url) {
  easy.url = curl_url();
  if (easy.url == nullptr) return fail("curl_url failed");
  CURLUcode rc = curl_url_set(easy.url, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return fail(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
  char* part = nullptr;
  rc = curl_url_get(easy.url, CURLUPART_SCHEME, &part, 0);
  if (rc != CURLUE_OK) return fail(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
  const std::string scheme = part;
  curl_free(part);
  // libcurl may know other schemes, such as ftp or file, so a URL that parses can still be one to
  // refuse here.
  if (scheme != "http" && scheme != "https") {
    return fail(fmt::format("invalid URL: {}", curl_url_strerror(CURLUE_UNSUPPORTED_SCHEME)));
  }
  return {};
}

bool has_line_break(std::string_view text) {
  // The explicit length keeps the NUL in the set, as a plain literal would end before it. A CR or
  // LF would start a new header line, and a NUL would cut the text short at c_str().
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// Filled by Client::build and only read by the const methods here. Whatever changes during a
// request lives in that request's Easy and BodySink.
struct Client::Impl {
  ClientOptions options;
  // Environment mode reads the variables once, when the client is built.
  std::string env_http, env_https, env_no_proxy;

  // The proxy for a request to `url` ("" for none) and the hosts that bypass it.
  std::pair<std::string, std::string> proxy_for(const std::string& url) const {
    switch (options.proxy_mode) {
      case ProxyMode::Off: return {"", ""};
      case ProxyMode::Explicit: return {options.proxy_url, ""};
      case ProxyMode::Environment:
        // Each variable already has all_proxy as its fallback from build. The bypass list belongs
        // to this mode alone: an explicit proxy is used for every host.
        return {starts_with_ci(url, "https:") ? env_https : env_http, env_no_proxy};
    }
    return {"", ""};
  }

  std::string transport_text(CURLcode code, const char* errbuf, const std::string& proxy) const {
    // The buffer stays empty when libcurl has nothing to add to the error code; the general text
    // then stands alone.
    std::string detail = errbuf;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    std::string text = detail.empty() ? std::string(curl_easy_strerror(code))
                                      : fmt::format("{} ({})", detail, curl_easy_strerror(code));
    if (!proxy.empty()) {
      // libcurl quotes a proxy it cannot use; its credentials must not travel on in the text.
      replace_all(text, proxy, mask_proxy_url(proxy));
      std::string userinfo = proxy_userinfo(proxy);
      replace_all(text, userinfo, "***");
    }
    return utf8_lossy(text);
  }

  // Expects the method and body options to be set on `easy` already. Everything libcurl is given
  // by pointer here stays alive until curl_easy_perform returns.
  Result<Response> perform(Easy& easy, const std::string& url, const Headers& headers,
                           std::string_view content_type) const {
    // The callers skip their own options when the handle is null and leave the error to this line.
    if (easy.h == nullptr) return fail("curl_easy_init failed");
    BRINDLE_TRYV(parse_request_url(easy, url));
    for (const auto& h : headers) {
      // A colon in the name would move the border between name and value: "a:b" with value "c"
      // would go out as header "a". The message quotes the name alone, so a token in the value
      // does not end up in it.
      if (h.name.empty() || has_line_break(h.name) || h.name.find(':') != std::string::npos ||
          has_line_break(h.value)) {
        return fail(fmt::format("invalid HTTP header {}", utf8_lossy(h.name)));
      }
      easy.headers = curl_slist_append(easy.headers, (h.name + ": " + h.value).c_str());
    }
    // Empty for GET and for multipart; in the second case libcurl writes the header itself,
    // because it must name the boundary it chose.
    if (!content_type.empty()) {
      easy.headers =
          curl_slist_append(easy.headers, fmt::format("Content-Type: {}", content_type).c_str());
    }
    // No "100-continue" round trip before large bodies.
    easy.headers = curl_slist_append(easy.headers, "Expect:");

    auto [proxy, no_proxy] = proxy_for(url);
    BodySink sink;
    // Zero means no limit both in append_body and in CURLOPT_MAXFILESIZE_LARGE, so one value
    // serves both. The option judges the declared length, and the sink covers bodies that declare
    // none.
    sink.max_bytes = options.max_body_bytes;
    sink.handle = easy.h;
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_CURLU, easy.url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without this libcurl may use signals for name lookup timeouts, which does not work in a
    // program with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Covers the whole request, from name lookup to the last byte of the body; 0 sets no limit.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // A declared length over the limit ends the request before any of the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
    // An empty proxy text keeps libcurl from reading any variable of its own; the bypass list is
    // always given so that its own reading of no_proxy never applies either.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The first code means the limit was passed by the declared length, the second by the bytes
    // received. This comes before the general case because a status has usually arrived by now,
    // and the result would otherwise be a Response.
    if (rc == CURLE_FILESIZE_EXCEEDED || (rc == CURLE_WRITE_ERROR && sink.too_large)) {
      return fail(fmt::format("response body larger than {} bytes", options.max_body_bytes));
    }
    if (rc != CURLE_OK) {
      Error error(transport_text(rc, errbuf, proxy));
      // Without a status there is no response to report. With one, such as a 200 whose connection
      // drops halfway, the caller gets the status, the bytes received so far and the error.
      if (status <= 0) return fail(std::move(error));
      return Response{static_cast<int>(status), std::move(sink.body), std::move(error)};
    }
    // An HTTP error such as 404 also ends here, since for libcurl the transfer succeeded; callers
    // must look at the status.
    return Response{static_cast<int>(status), std::move(sink.body), std::nullopt};
  }
};

std::string Response::text() const {
  // A body that was cut short is not passed off as the full text. Callers need body_error to tell
  // this from a body that is really empty.
  if (body_error) return {};
  return utf8_lossy(body);
}

Result<Client> Client::build(const ClientOptions& options) {
  if (!curl_ready()) return fail("curl_global_init failed");
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  switch (options.proxy_mode) {
    case ProxyMode::Off: break;
    case ProxyMode::Explicit:
      // Normalised here so that a bad address fails the build and not the first request. The
      // environment's values are kept as they are, and libcurl judges them at each request.
      impl->options.proxy_url = BRINDLE_TRY(normalize_proxy_url(options.proxy_url));
      break;
    case ProxyMode::Environment: {
      std::string all = env_value("all_proxy", "ALL_PROXY");
      impl->env_http = env_value("http_proxy", "HTTP_PROXY");
      impl->env_https = env_value("https_proxy", "HTTPS_PROXY");
      // The variable for one scheme wins over all_proxy: with http_proxy and all_proxy set, http
      // requests use the first and https requests the second.
      if (impl->env_http.empty()) impl->env_http = all;
      if (impl->env_https.empty()) impl->env_https = all;
      impl->env_no_proxy = env_value("no_proxy", "NO_PROXY");
      break;
    }
  }
  return Client(std::move(impl));
}

std::chrono::milliseconds Client::timeout() const { return impl_->options.timeout; }

Result<Response> Client::get(const std::string& url, const Headers& headers) const {
  Easy easy;
  if (easy.h != nullptr) curl_easy_setopt(easy.h, CURLOPT_HTTPGET, 1L);
  return impl_->perform(easy, url, headers, "");
}

Result<Response> Client::post(const std::string& url, const Headers& headers,
                              std::string_view content_type, std::string_view body) const {
  Easy easy;
  if (easy.h != nullptr) {
    curl_easy_setopt(easy.h, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer to the body, which is enough because perform finishes the
    // transfer before this returns. The explicit size is needed as a string_view has no
    // terminating NUL and may hold zero bytes.
    curl_easy_setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy.h, CURLOPT_POSTFIELDS, body.data());
  }
  return impl_->perform(easy, url, headers, content_type);
}

Result<Response> Client::patch(const std::string& url, const Headers& headers,
                               std::string_view content_type, std::string_view body) const {
  Easy easy;
  if (easy.h != nullptr) {
    // The post fields make this a POST with a body; the custom request only changes the method
    // word that is sent.
    curl_easy_setopt(easy.h, CURLOPT_CUSTOMREQUEST, "PATCH");
    curl_easy_setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy.h, CURLOPT_POSTFIELDS, body.data());
  }
  return impl_->perform(easy, url, headers, content_type);
}

Result<Response> Client::post_json(const std::string& url, const Headers& headers,
                                   const nlohmann::json& body) const {
  std::string text;
  try {
    // dump() throws on a string that is not valid UTF-8; the catch turns that into an ordinary
    // error before anything is sent.
    text = body.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what()).context("serialize JSON request body"));
  }
  return post(url, headers, "application/json", text);
}

Result<Response> Client::post_multipart(const std::string& url, const Headers& headers,
                                        const std::vector<MultipartPart>& parts) const {
  Easy easy;
  if (easy.h != nullptr) {
    // Stored in `easy` at once, so the early returns below free the tree together with the readers
    // attached to it.
    easy.mime = curl_mime_init(easy.h);
    for (const auto& p : parts) {
      curl_mimepart* part = curl_mime_addpart(easy.mime);
      curl_mime_name(part, p.name.c_str());
      // A file path wins over `data`, which is then ignored. libcurl reads the file during the
      // transfer instead of loading it here.
      if (!p.file.empty()) {
        if (curl_mime_filedata(part, p.file.c_str()) != CURLE_OK) {
          return fail(fmt::format("multipart file {}: cannot be read", path_to_text_lossy(p.file)));
        }
      } else if (!attach_bytes(part, p.data)) {
        return fail("multipart: out of memory");
      }
      // Must follow curl_mime_filedata, which sets the file's own base name; an empty `filename`
      // keeps that name.
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
    }
    curl_easy_setopt(easy.h, CURLOPT_MIMEPOST, easy.mime);
  }
  return impl_->perform(easy, url, headers, "");
}

Result<std::string> normalize_proxy_url(std::string_view text) {
  if (!curl_ready()) return fail("curl_global_init failed");
  std::string url(text);
  if (url.find("://") == std::string::npos) url.insert(0, "http://");
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return fail("curl_url failed");
  // The flag lets the socks schemes through the parser, which does not count them among the
  // protocols it can fetch; the list below decides what is accepted.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(fmt::format("invalid proxy URL: {}", curl_url_strerror(rc)));

  char* part = nullptr;
  std::string scheme;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    scheme = part;
    curl_free(part);
  }
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 6> kSchemes = {"http",   "https",   "socks4",
                                                               "socks4a", "socks5", "socks5h"};
  bool known = false;
  for (auto s : kSchemes) known = known || scheme == s;
  if (!known) return fail("unsupported proxy scheme");

  part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK || part == nullptr ||
      *part == '\0') {
    if (part != nullptr) curl_free(part);
    return fail("proxy URL has no host");
  }
  curl_free(part);

  part = nullptr;
  if (scheme.starts_with("socks") &&
      curl_url_get(u.get(), CURLUPART_PORT, &part, 0) == CURLUE_NO_PORT) {
    curl_url_set(u.get(), CURLUPART_PORT, "1080", 0);
  }
  // When the address had a port, the condition above stored a copy of it here although the branch
  // was not taken.
  if (part != nullptr) curl_free(part);

  part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &part, 0) != CURLUE_OK) {
    return fail("invalid proxy URL");
  }
  std::string out = part;
  curl_free(part);
  return out;
}

std::string mask_proxy_url(std::string_view text) {
  std::size_t first_at = text.find('@');
  if (first_at == std::string_view::npos) return std::string(text);
  // A password may itself hold "@": the credentials run to the last "@" before the path.
  std::size_t end = text.find('/', first_at);
  std::size_t last_at = text.rfind('@', end == std::string_view::npos ? text.size() : end);
  std::size_t scheme = text.find("://");
  if (scheme != std::string_view::npos && scheme < first_at) {
    if (last_at <= scheme + 3) return std::string(text);  // nothing between "://" and "@"
    return fmt::format("{}://***@{}", text.substr(0, scheme), text.substr(last_at + 1));
  }
  // The "@" itself is kept from the text here: "u:p@host" becomes "***@host".
  return fmt::format("***{}", text.substr(last_at));
}

// An unlisted code gives an empty view, which status_with_reason turns into a fixed text: 299
// becomes "299 <unknown status code>". The other views point at literals and stay valid for the
// whole run.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_with_reason(int status) {
  std::string_view phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

}  // namespace brindle::http
