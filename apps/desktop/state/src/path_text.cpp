/*
 * Refuses path text holding a NUL byte, where C calls would stop reading.
 */
#include "brindle/app/path_text.hpp"

#include <cerrno>

namespace brindle::app {

Status refuse_nul_bytes(std::string_view path_text) {
  if (path_text.find('\0') != std::string_view::npos) return fail(os_error(EINVAL));
  return {};
}

}  // namespace brindle::app
