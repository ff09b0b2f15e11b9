#pragma once
// Web links handed to the system's handler through GIO: no shell, not waited for. Only an
// absolute https URL with a host is launched, so a link from a server or a page can never start
// a "file:" viewer or another scheme's handler.
#include <string_view>

#include "brindle/error.hpp"

namespace brindle::app {

// The error is why the link was not opened: kOnlyHttpsLinks for a refused link, or GIO's own
// description of its failure.
Status open_https_link(std::string_view url);

inline constexpr std::string_view kOnlyHttpsLinks = "открываются только ссылки https с адресом сервера";

}  // namespace brindle::app
