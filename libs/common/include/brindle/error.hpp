#pragma once
// Errors are values: a chain of context texts, outermost first, printed "outer: cause: cause".
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error in one more context text (the caller's view of what failed).
  Error&& context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  Error& add_context(std::string outer) & {
    chain_.insert(chain_.begin(), std::move(outer));
    return *this;
  }

  const std::vector<std::string>& chain() const { return chain_; }
  // The innermost text: the failing call or the original cause.
  const std::string& root() const;
  // The outermost text.
  const std::string& outer() const;
  std::string format_chain() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The system's text for an errno value, "No such file or directory (os error 2)".
Error os_error(int errnum);

// Adds a context text to a failed result and passes a successful one through.
template <class T>
Result<T> context(Result<T> result, std::string outer) {
  if (!result) return std::unexpected<Error>(std::move(result).error().context(std::move(outer)));
  return result;
}

}  // namespace brindle

// BRINDLE_TRY(expr): the value of a successful Result, or returns its error from the enclosing function.
#define BRINDLE_TRY(expr)                                                       \
  ({                                                                           \
    auto brindle_try_result_ = (expr);                                         \
    if (!brindle_try_result_)                                                  \
      return ::std::unexpected<::brindle::Error>(std::move(brindle_try_result_).error()); \
    std::move(*brindle_try_result_);                                           \
  })

// BRINDLE_TRY_CTX(expr, text): as BRINDLE_TRY, adding a context text on the way up.
#define BRINDLE_TRY_CTX(expr, text)                                             \
  ({                                                                           \
    auto brindle_try_result_ = (expr);                                         \
    if (!brindle_try_result_)                                                  \
      return ::std::unexpected<::brindle::Error>(                              \
          std::move(brindle_try_result_).error().context(text));               \
    std::move(*brindle_try_result_);                                           \
  })

// For Status (Result<void>) expressions.
#define BRINDLE_TRYV(expr)                                                      \
  do {                                                                         \
    auto brindle_try_result_ = (expr);                                         \
    if (!brindle_try_result_)                                                  \
      return ::std::unexpected<::brindle::Error>(std::move(brindle_try_result_).error()); \
  } while (0)

#define BRINDLE_TRYV_CTX(expr, text)                                            \
  do {                                                                         \
    auto brindle_try_result_ = (expr);                                         \
    if (!brindle_try_result_)                                                  \
      return ::std::unexpected<::brindle::Error>(                              \
          std::move(brindle_try_result_).error().context(text));               \
  } while (0)
