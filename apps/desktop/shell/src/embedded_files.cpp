/*
 * Finds the page's built-in files by path, names their content type by the key's ending, and
 * unpacks their Brotli data into a string in memory.
 */
#include "brindle/shell/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace brindle::app {

namespace {

const EmbeddedFile* find_exact(std::span<const EmbeddedFile> table, std::string_view key) {
  // The binary search needs a table sorted by key in byte order; in an unsorted one, entries that
  // exist could be missed.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
  if (it != table.end() && it->key == key) return &*it;
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// For settings/ the tries are /settings/, /settings/.html, /settings/index.html and finally
// /index.html, so null comes back only when the table has no /index.html.
const EmbeddedFile* lookup_web_file(std::span<const EmbeddedFile> table, std::string_view path) {
  std::string p(path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  if (auto* f = find_exact(table, p)) return f;
  if (auto* f = find_exact(table, p + ".html")) return f;
  std::string dir = p;
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (auto* f = find_exact(table, dir + "/index.html")) return f;
  return find_exact(table, "/index.html");
}

std::string_view web_file_type(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html; charset=utf-8";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

Result<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail("BrotliDecoderCreateInstance failed");
  std::string out;
  const uint8_t* next_in = data;
  size_t avail_in = size;
  BrotliDecoderResult r;
  // All input is given at once, so a decoder that asks for more ends the loop, and the result is
  // reported as a truncated stream.
  do {
    uint8_t buf[65536];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // The error code is held in the decoder state, so it must be read before the state is destroyed.
  std::string why = r == BROTLI_DECODER_RESULT_ERROR
                        ? BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st))
                        : "truncated stream";
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail(Error(why).context("BrotliDecoderDecompressStream"));
  return out;
}

}  // namespace brindle::app
