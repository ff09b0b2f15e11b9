#pragma once
// Path texts that reach the file system from settings, the page or the database.
#include <string_view>

#include "brindle/error.hpp"

namespace brindle::app {

// A NUL byte would cut the path short at the system call ("d\0x" names "d"), so such a text is
// refused with os_error(EINVAL) before any call is made.
Status refuse_nul_bytes(std::string_view path_text);

}  // namespace brindle::app
