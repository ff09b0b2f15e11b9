#pragma once
// The strict JSON reader over bytes: one recursive-descent pass with no document, a nesting
// budget, and every failure as one text ending " at line L column C". The column counts the
// bytes of the line up to and including the byte at which the failure was noticed (a byte that
// was looked at and refused counts as passed); lines count line feeds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brindle/error.hpp"

namespace brindle::app {

// Levels of arrays and objects a whole text may open, the outermost included, plus one: 127
// levels read, a 128th fails with "recursion limit exceeded".
inline constexpr int kJsonNestingBudget = 128;

// A JSON number as read: an unsigned or a negative integer when it has no fraction and no
// exponent and fits 64 bits, otherwise floating point (-0 included).
struct JsonNumber {
  enum class Kind { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view input, int budget = kJsonNestingBudget)
      : in_(input), depth_left_(budget) {}

  // Skips blanks (space, tab, line feed, carriage return); gives the next byte or -1 at the end.
  int peek();
  void advance() { ++pos_; }
  std::size_t position() const { return pos_; }
  std::string_view input() const { return in_; }

  // The text with " at line L column C" for the current position.
  Error error(std::string_view text) const;
  std::unexpected<Error> fail(std::string_view text) const { return std::unexpected(error(text)); }
  // Consumes the byte just looked at, then fails.
  std::unexpected<Error> fail_at_byte(std::string_view text) {
    ++pos_;
    return fail(text);
  }

  // Takes one level of the nesting budget after an opening bracket or brace; leave() gives it back.
  Status enter();
  void leave() { ++depth_left_; }

  // At '"': the decoded string (valid UTF-8; escapes decoded). read_key gives a view of the input
  // when the string holds no escape, else of `scratch`.
  Result<std::string_view> read_key(std::string& scratch);
  Status read_string(std::string& out);
  // At '-' or a digit.
  Result<JsonNumber> read_number();
  // At the first byte of "true", "false" or "null".
  Status read_literal(std::string_view word);

  // Inside an array after '[': true when an element follows (the reader stands before it), false
  // after the closing ']'. `first` is true before the first element.
  Result<bool> array_next(bool first);
  // Inside an object after '{': true when a key follows (the reader stands at its '"'), false
  // after the closing '}'.
  Result<bool> object_next(bool first);
  // After a key: the ':' that separates it from its value.
  Status expect_colon();

  // Any one value, well-formed, nothing kept.
  Status skip_value();
  // Reads the value at the current position far enough to describe it for "invalid type: F, ...":
  // scalars are read through, an array or object is refused at its opening byte.
  Result<std::string> describe_found();

  // Only blanks may follow the value: anything else is "trailing characters".
  Status finish();

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_left_;
};

// Checks one whole text by the reader's grammar, budget and trailing rule, keeping nothing.
Status validate_json(std::string_view text);

}  // namespace brindle::app
