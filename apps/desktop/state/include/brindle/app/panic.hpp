#pragma once
// The one exception of the state code: an internal failure where an operation has no error
// result (a poisoned slot lock, say). The lifecycle guard lets it through after its lock is
// poisoned; the command layer's task frame turns it into "blocking command failed: ...".
#include <stdexcept>
#include <string>

namespace brindle::app {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace brindle::app
