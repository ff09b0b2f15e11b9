/*
 * Parses JSON into records by following the field tables, accepting each record as an object or as
 * an array in field order. Control runs from read_one to read_into, then to read_object or
 * read_array, and through read_field to the read_value overload for the member's type; nested
 * records and lists come back to read_into. All steps share one JsonReader and its position, and
 * the first error ends the whole read. The functions that take a text also call finish after the
 * value, while those that take a JsonReader stop after one value so that the caller can go on.
 */
#include "brindle/app/records_read.hpp"

#include <cstdint>
#include <limits>

#include "brindle/app/value_description.hpp"
#include "record_fields.hpp"

namespace brindle::app {
namespace {

using fields::Record;
using fields::Spec;

template <class T>
struct Tag {};

// "invalid type: F, expected X" for the value at the reader's position.
std::unexpected<Error> invalid_type(JsonReader& r, std::string_view expected) {
  // The found value has to be read to be named, and that can fail by itself; its error is then
  // returned instead of the type mismatch.
  auto found = r.describe_found();
  if (!found) return std::unexpected(std::move(found).error());
  return r.fail("invalid type: " + *found + ", expected " + std::string(expected));
}

// Declared ahead because the templates call each other in a circle: read_list needs read_value for
// records, which leads through read_into and read_field back to lists.
template <Record R>
Status read_into(JsonReader& r, R& out);
template <Record R>
Status read_value(JsonReader& r, R& out);
template <Record R>
Status read_value(JsonReader& r, std::vector<R>& out);

// A null is refused here as an invalid type; only the optional overload accepts it.
Status read_value(JsonReader& r, std::string& out) {
  int c = r.peek();
  if (c == '"') return r.read_string(out);
  return invalid_type(r, "a string");
}

Status read_value(JsonReader& r, std::optional<std::string>& out) {
  int c = r.peek();
  if (c == 'n') {
    BRINDLE_TRYV(r.read_literal("null"));
    out.reset();
    return {};
  }
  // emplace first puts an empty string in place for read_string to fill.
  if (c == '"') return r.read_string(out.emplace());
  return invalid_type(r, "a string");
}

Status read_value(JsonReader& r, bool& out) {
  int c = r.peek();
  if (c == 't' || c == 'f') {
    // The first letter only chooses which word to expect; read_literal still has to match the
    // whole of it.
    BRINDLE_TRYV(r.read_literal(c == 't' ? "true" : "false"));
    out = c == 't';
    return {};
  }
  return invalid_type(r, "a boolean");
}

// Integers of every width: a whole number in range, else the texts of its kind.
template <class T>
Status read_integer(JsonReader& r, T& out, std::string_view kind) {
  int c = r.peek();
  // Checked before reading a number, so a quoted "5" is reported as an invalid type and is not
  // converted.
  if (c != '-' && !(c >= '0' && c <= '9')) return invalid_type(r, kind);
  JsonNumber n = BRINDLE_TRY(r.read_number());
  const auto out_of_range = [&](std::string v) {
    return r.fail("invalid value: integer `" + v + "`, expected " + std::string(kind));
  };
  switch (n.kind) {
    case JsonNumber::Kind::Float:
      // A number classed as Float is refused whatever its value; nothing is rounded or truncated.
      return r.fail("invalid type: " + describe_float(n.f) + ", expected " + std::string(kind));
    case JsonNumber::Kind::Unsigned:
      // Compared as 64-bit unsigned so that no value is narrowed before the test. For i32,
      // 2147483647 passes and 2147483648 gives "invalid value: integer `2147483648`, expected
      // i32".
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return out_of_range(std::to_string(n.u));
      }
      out = static_cast<T>(n.u);
      return {};
    case JsonNumber::Kind::Negative:
      if constexpr (std::is_unsigned_v<T>) {
        // An unsigned target refuses every value of this kind: -1 for u32 is an error and does not
        // wrap to 4294967295.
        return out_of_range(std::to_string(n.i));
      } else {
        // The minimum itself is allowed: for i32, -2147483648 passes and -2147483649 is refused.
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return out_of_range(std::to_string(n.i));
        }
        out = static_cast<T>(n.i);
        return {};
      }
  }
  return {};
}

Status read_value(JsonReader& r, std::int32_t& out) { return read_integer(r, out, "i32"); }
Status read_value(JsonReader& r, std::uint32_t& out) { return read_integer(r, out, "u32"); }

Status read_value(JsonReader& r, std::optional<std::int64_t>& out) {
  if (r.peek() == 'n') {
    BRINDLE_TRYV(r.read_literal("null"));
    out.reset();
    return {};
  }
  return read_integer(r, out.emplace(), "i64");
}

template <class T>
Status read_list(JsonReader& r, std::vector<T>& out) {
  if (r.peek() != '[') return invalid_type(r, "a sequence");
  r.advance();
  BRINDLE_TRYV(r.enter());
  // Elements collect in a local list, so a failure halfway leaves the caller's vector as it was.
  std::vector<T> list;
  bool first = true;
  // A false result means the list has closed, with its bracket already consumed, so only the
  // nesting level remains to be undone.
  while (BRINDLE_TRY(r.array_next(first))) {
    first = false;
    BRINDLE_TRYV(read_value(r, list.emplace_back()));
  }
  r.leave();
  out = std::move(list);
  return {};
}

Status read_value(JsonReader& r, std::vector<std::string>& out) { return read_list(r, out); }

template <Record R>
Status read_value(JsonReader& r, R& out) {
  return read_into(r, out);
}

template <Record R>
Status read_value(JsonReader& r, std::vector<R>& out) {
  return read_list(r, out);
}

// Applying the stored member pointer to the record gives a typed reference, and that type picks
// the overload. Each alternative of Member must have one or this does not compile.
template <Record R>
Status read_field(JsonReader& r, R& out, const fields::Field<R>& f) {
  return std::visit([&](auto member) { return read_value(r, out.*member); }, f.member);
}

template <Record R>
Status read_object(JsonReader& r, R& out) {
  constexpr auto& fs = Spec<R>::fields;
  // One bit per table position, which limits a table to 32 fields.
  std::uint32_t seen = 0;
  // Passed to read_key as working storage and declared outside the loop, so it outlives the key
  // view used in each round.
  std::string scratch;
  bool first = true;
  while (BRINDLE_TRY(r.object_next(first))) {
    first = false;
    std::string_view key = BRINDLE_TRY(r.read_key(scratch));
    int index = fields::field_index<R>(key);
    if (index >= 0) {
      // Tested before the value is read, so the second of two equal keys is refused and never
      // overwrites the first. Unknown keys have no bit and may repeat.
      if (seen & (1u << index)) return r.fail("duplicate field `" + std::string(key) + "`");
      seen |= 1u << index;
    }
    BRINDLE_TRYV(r.expect_colon());
    if (index >= 0) {
      BRINDLE_TRYV(read_field(r, out, fs[static_cast<std::size_t>(index)]));
    } else {
      // Unknown keys are passed over with their whole value, so extra members in a reply do no
      // harm.
      BRINDLE_TRYV(r.skip_value());
    }
  }
  // Runs in table order, so the first missing required field is the one named: {} read as Resp
  // gives "missing field `sent`". Other absent fields keep the value they had in the fresh record.
  for (std::size_t i = 0; i < fs.size(); ++i) {
    if (fs[i].required && !(seen & (1u << i))) {
      return r.fail("missing field `" + std::string(fs[i].key) + "`");
    }
  }
  return {};
}

template <Record R>
Status read_array(JsonReader& r, R& out) {
  constexpr auto& fs = Spec<R>::fields;
  bool ended = false;
  for (std::size_t i = 0; i < fs.size(); ++i) {
    // Once the array has ended, array_next must not be called again; the loop goes on only to
    // check that each remaining field may be absent.
    if (!ended) ended = !BRINDLE_TRY(r.array_next(i == 0));
    if (ended) {
      if (!fs[i].may_end_array) {
        return r.fail("invalid length " + std::to_string(i) + ", expected " +
                      fields::struct_with_elements<R>());
      }
      continue;
    }
    BRINDLE_TRYV(read_field(r, out, fs[i]));
  }
  // The closing bracket was already consumed when array_next reported the end.
  if (ended) return {};
  // Every field read: the array must close here.
  int c = r.peek();
  if (c < 0) return r.fail("EOF while parsing a list");
  if (c == ']') {
    r.advance();
    return {};
  }
  if (c != ',') return r.fail_at_byte("expected `,` or `]`");
  r.advance();
  c = r.peek();
  if (c < 0) return r.fail("EOF while parsing a list");
  // For a two-field record, [a,b,] ends in "trailing comma" and [a,b,c] in "trailing characters".
  return r.fail_at_byte(c == ']' ? "trailing comma" : "trailing characters");
}

template <Record R>
Status read_into(JsonReader& r, R& out) {
  int c = r.peek();
  // Checked before advancing, so that the error describes the value itself and not what follows
  // its first byte.
  if (c != '[' && c != '{') return invalid_type(r, fields::struct_name<R>());
  r.advance();
  BRINDLE_TRYV(r.enter());
  // A failure drops what was read: the caller's record is written only on success.
  R record{};
  BRINDLE_TRYV(c == '{' ? read_object(r, record) : read_array(r, record));
  r.leave();
  out = std::move(record);
  return {};
}

template <Record R>
Result<R> read_one(JsonReader& r) {
  R out{};
  BRINDLE_TRYV(read_into(r, out));
  return out;
}

template <class T, class Read>
Result<T> whole_text(std::string_view text, Read read) {
  JsonReader r(text);
  T out = BRINDLE_TRY(read(r));
  BRINDLE_TRYV(r.finish());
  return out;
}

}  // namespace

Result<AccountSnapshot> read_account_snapshot(JsonReader& r) { return read_one<AccountSnapshot>(r); }
Result<TgContact> read_tg_contact(JsonReader& r) { return read_one<TgContact>(r); }
Result<NorvaneProject> read_norvane_project(JsonReader& r) { return read_one<NorvaneProject>(r); }
Result<AuthStart> read_auth_start(JsonReader& r) { return read_one<AuthStart>(r); }
Result<ClaimReadyBody> read_claim_ready_body(JsonReader& r) { return read_one<ClaimReadyBody>(r); }
Result<Resp> read_resp(JsonReader& r) { return read_one<Resp>(r); }
Result<Wrap> read_wrap(JsonReader& r) { return read_one<Wrap>(r); }
Result<PushResp> read_push_resp(JsonReader& r) { return read_one<PushResp>(r); }

Result<AccountSnapshot> parse_account_snapshot(std::string_view text) {
  return whole_text<AccountSnapshot>(text, read_account_snapshot);
}

Result<std::vector<TgContact>> parse_tg_contacts(std::string_view text) {
  // read_one handles only records, so the list gets its own reader. The return type is spelled out
  // because the error path and the list would otherwise give different types.
  return whole_text<std::vector<TgContact>>(text, [](JsonReader& r) -> Result<std::vector<TgContact>> {
    std::vector<TgContact> list;
    BRINDLE_TRYV(read_value(r, list));
    return list;
  });
}

Result<Resp> parse_call_share_resp(std::string_view text) { return whole_text<Resp>(text, read_resp); }
Result<Resp> parse_share_file_resp(std::string_view text) { return whole_text<Resp>(text, read_resp); }
Result<ClaimReadyBody> parse_claim_ready_body(std::string_view bytes) {
  return whole_text<ClaimReadyBody>(bytes, read_claim_ready_body);
}

Result<AuthStart> read_auth_start_reply(std::string_view body) {
  return whole_text<AuthStart>(body, read_auth_start);
}
Result<ClaimReadyBody> read_auth_claim_reply(std::string_view body) { return parse_claim_ready_body(body); }
Result<AccountSnapshot> read_account_reply(std::string_view body) { return parse_account_snapshot(body); }
Result<Wrap> read_tracker_projects_reply(std::string_view body) { return whole_text<Wrap>(body, read_wrap); }
Result<PushResp> read_tracker_push_reply(std::string_view body) {
  return whole_text<PushResp>(body, read_push_resp);
}

int account_snapshot_key_index(std::string_view key) { return fields::field_index<AccountSnapshot>(key); }

// The caller must already have consumed the opening bracket and passes first as true only for the
// first element. ended tells a closed array apart from an empty string, and value is then left at
// its default.
Result<ArrayElement<std::string>> next_text_element(JsonReader& r, bool first) {
  ArrayElement<std::string> e;
  e.ended = !BRINDLE_TRY(r.array_next(first));
  if (!e.ended) BRINDLE_TRYV(read_value(r, e.value));
  return e;
}

// Here ended also separates the end of the array from a null element, since value is empty in both
// cases.
Result<ArrayElement<std::optional<std::string>>> next_optional_text_element(JsonReader& r, bool first) {
  ArrayElement<std::optional<std::string>> e;
  e.ended = !BRINDLE_TRY(r.array_next(first));
  if (!e.ended) BRINDLE_TRYV(read_value(r, e.value));
  return e;
}

}  // namespace brindle::app
