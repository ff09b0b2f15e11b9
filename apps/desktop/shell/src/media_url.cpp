#include "brindle/app/media_url.hpp"

#include "brindle/text.hpp"

namespace brindle::app {

namespace {

bool kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (kept(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_digit_value(text[i + 1]);
      int lo = hex_digit_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A NUL would end the path early at open(2), naming another file than the one compared.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::string media_url(std::string_view base, std::string_view absolute_path) {
  // The base ends in "/", which stands for the path's own leading slash.
  while (!absolute_path.empty() && absolute_path.front() == '/') absolute_path.remove_prefix(1);
  std::string url(base);
  url += percent_encode_path(absolute_path);
  return url;
}

}  // namespace brindle::app
