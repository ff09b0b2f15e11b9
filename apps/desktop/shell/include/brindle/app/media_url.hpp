#pragma once
// Addresses of the media server: the base (which ends in "/") followed by the file's absolute
// path without its leading slashes, every byte other than letters, digits, "-", ".", "_", "~"
// and "/" percent-encoded. The page's own conversion builds the same form.
#include <optional>
#include <string>
#include <string_view>

namespace brindle::app {

// Upper-case "%XX" for every byte outside the set above; the slashes stay.
std::string percent_encode_path(std::string_view path);
// "%XX" (either case) becomes its byte; any other "%" or a decoded NUL makes it none. Nothing
// else is touched: no "+" to blank, no dot segments removed.
std::optional<std::string> percent_decode_path(std::string_view text);
// `base` ("http://127.0.0.1:{port}/{token}/") followed by the encoded absolute path, its leading
// slashes left out: "/home/u/a b.ogg" gives base + "home/u/a%20b.ogg".
std::string media_url(std::string_view base, std::string_view absolute_path);

}  // namespace brindle::app
