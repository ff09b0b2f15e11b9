/*
 * Clears the proxy variables while the object lives and puts the former values back at its end, so
 * a test can set its own in between.
 */
#include "brindle_test/proxy_env.hpp"

#include <cstdlib>

namespace brindle_test {

ScopedProxyEnv::ScopedProxyEnv() {
  for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                        "no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(n);
    // An unset variable is kept as nullopt, apart from one set to an empty string, so the
    // destructor knows whether to restore or remove it.
    saved_.emplace_back(n, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(n);
  }
}

ScopedProxyEnv::~ScopedProxyEnv() {
  for (const auto& [n, v] : saved_) {
    if (v) ::setenv(n.c_str(), v->c_str(), 1);
    else ::unsetenv(n.c_str());
  }
}

void ScopedProxyEnv::set(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedProxyEnv::unset(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace brindle_test
