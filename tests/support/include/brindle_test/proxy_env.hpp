#pragma once
// The proxy environment variables (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY in both cases)
// cleared for the life of this object and put back afterwards, so a test sets only what it means.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindle_test {

class ScopedProxyEnv {
 public:
  ScopedProxyEnv();
  ~ScopedProxyEnv();
  ScopedProxyEnv(const ScopedProxyEnv&) = delete;
  ScopedProxyEnv& operator=(const ScopedProxyEnv&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace brindle_test
