#include "brindle/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace brindle {

namespace {
const std::string kEmpty;
}

const std::string& Error::root() const { return chain_.empty() ? kEmpty : chain_.back(); }
const std::string& Error::outer() const { return chain_.empty() ? kEmpty : chain_.front(); }

std::string Error::format_chain() const {
  std::string out;
  for (const auto& part : chain_) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

Error os_error(int errnum) {
  // strerror shares one buffer between threads; the GNU strerror_r gives a text of its own.
  char buffer[256];
  const char* text = ::strerror_r(errnum, buffer, sizeof buffer);
  return Error(fmt::format("{} (os error {})", text, errnum));
}

}  // namespace brindle
