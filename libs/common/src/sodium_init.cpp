#include "brindle/sodium_init.hpp"

#include <sodium.h>

#include <cstdlib>

namespace brindle {

void ensure_sodium() {
  static const bool ready = [] { return sodium_init() >= 0; }();
  // Without a working random source no key or identifier can be made safely.
  if (!ready) std::abort();
}

}  // namespace brindle
