#pragma once
// The compact JSON writer: one pass straight into a growable byte buffer, no document. Writing
// cannot fail: texts that are not UTF-8 are written with U+FFFD in place of the broken bytes, a
// float that is not finite is null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::app {

// Appends JSON tokens to its buffer and puts the commas between members and elements itself.
//   JsonWriter w;
//   w.begin_object(); w.key("ok"); w.boolean(true); w.key("ids"); w.begin_array();
//   w.string("a"); w.end_array(); w.end_object();   // {"ok":true,"ids":["a"]}
class JsonWriter {
 public:
  JsonWriter() { out_.reserve(256); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // A member's key; the value written next belongs to it.
  void key(std::string_view key);

  void string(std::string_view text);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void f32(float value);
  void boolean(bool value);
  void null();
  // A text that is already one whole JSON value, written as it stands.
  void raw_value(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();

  std::string out_;
  // One flag per open object or array: true until its first member or element is written.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// The primitives on a bare buffer, for callers that assemble text themselves.
void append_json_string(std::string& out, std::string_view text);
void append_json_f32(std::string& out, float value);
// The shortest text that reads back as the same double, ".0" added to a whole number
// (6e1 is "60.0"); "inf"/"nan" texts for values that are not finite.
std::string format_f64(double value);

}  // namespace brindle::app
