#include "brindle/error.hpp"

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

}  // namespace brindle
