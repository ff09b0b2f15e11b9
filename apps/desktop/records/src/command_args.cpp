/*
 * Turns the JSON arguments of an interface command into typed values, or into one error that names
 * the command and the key. The path is lookup, which finds the value under its key, then the
 * decode_value overload picked by the target type; records go on to decode_into, which sends its
 * fields back through the same overloads, so records and lists can nest. Decoding is strict:
 * nothing is converted between JSON types, and the first mismatch ends the work. The decoders give
 * a bare reason, and read_plain and read_optional put the command and key in front of it.
 */
#include "brindle/app/command_args.hpp"

#include <limits>

#include "brindle/app/value_description.hpp"
#include "record_fields.hpp"

namespace brindle::app {
namespace {

using nlohmann::json;
using fields::Record;
using fields::Spec;

using Reason = std::unexpected<Error>;

Reason reason(std::string text) { return std::unexpected(Error(std::move(text))); }

Reason invalid_type(const json& v, std::string_view expected) {
  return reason("invalid type: " + describe_value(v) + ", expected " + std::string(expected));
}

// Declared ahead because records, lists and fields decode through one another, and because a
// template body finds decode_value overloads for standard types only when they stand above it. An
// overload for a new field type therefore belongs above decode_field.
template <Record R>
Status decode_into(const json& v, R& out);
template <Record R>
Status decode_value(const json& v, R& out);
template <Record R>
Status decode_value(const json& v, std::vector<R>& out);

Status decode_value(const json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return {};
}

Status decode_value(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // emplace first puts an empty string in place, which the plain overload then fills; a value that
  // is neither null nor a string gets that overload's "a string" error.
  return decode_value(v, out.emplace());
}

Status decode_value(const json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

// Accepts a whole number only if it fits T, so the casts never wrap. For i32, 2147483647 passes,
// while 2147483648 gives "invalid value: integer `2147483648`, expected i32".
template <class T>
Status decode_integer(const json& v, T& out, std::string_view kind) {
  const auto out_of_range = [&](std::string n) {
    return reason("invalid value: integer `" + n + "`, expected " + std::string(kind));
  };
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range(std::to_string(n));
    out = static_cast<T>(n);
    return {};
  }
  // is_number_integer is also true for unsigned values, so this test has to come second; it is
  // left with numbers held as signed, which may still be zero or more.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0) {
      if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return out_of_range(std::to_string(n));
      }
    } else if constexpr (std::is_unsigned_v<T>) {
      // A negative number for an unsigned target, such as -1 for u32. The constexpr test keeps the
      // signed minimum check below out of unsigned instantiations.
      return out_of_range(std::to_string(n));
    } else if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
      return out_of_range(std::to_string(n));
    }
    out = static_cast<T>(n);
    return {};
  }
  // A number held as floating point ends here even when its value is whole, so 5.0 is refused for
  // i64.
  return invalid_type(v, kind);
}

Status decode_value(const json& v, std::int32_t& out) { return decode_integer(v, out, "i32"); }
Status decode_value(const json& v, std::uint32_t& out) { return decode_integer(v, out, "u32"); }
Status decode_value(const json& v, std::int64_t& out) { return decode_integer(v, out, "i64"); }
Status decode_value(const json& v, std::uint64_t& out) { return decode_integer(v, out, "u64"); }

Status decode_value(const json& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  return decode_value(v, out.emplace());
}

// Elements go into a local list that replaces out only once all have decoded, so a bad element
// leaves out as it was. An empty array gives an empty list.
template <class T>
Status decode_list(const json& v, std::vector<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> list;
  list.reserve(v.size());
  for (const auto& e : v) BRINDLE_TRYV(decode_value(e, list.emplace_back()));
  out = std::move(list);
  return {};
}

Status decode_value(const json& v, std::vector<std::string>& out) { return decode_list(v, out); }
Status decode_value(const json& v, std::vector<std::int64_t>& out) { return decode_list(v, out); }

template <Record R>
Status decode_value(const json& v, R& out) {
  return decode_into(v, out);
}

template <Record R>
Status decode_value(const json& v, std::vector<R>& out) {
  return decode_list(v, out);
}

// The field table holds pointers to members of different types in one variant; visiting it picks
// the decode_value overload that matches the member's type.
template <Record R>
Status decode_field(const json& v, R& out, const fields::Field<R>& f) {
  return std::visit([&](auto member) { return decode_value(v, out.*member); }, f.member);
}

// Accepts a record as an object, matched by key, or as an array, matched by position in the order
// of Spec<R>::fields. Errors from a nested field are passed up without that field's name.
template <Record R>
Status decode_into(const json& v, R& out) {
  constexpr auto& fs = Spec<R>::fields;
  // Filled in place of out, so a failure halfway leaves the caller's record alone; fields that are
  // not given keep their default member values.
  R record{};
  if (v.is_object()) {
    // The parsed object holds its keys in ascending byte order, each once.
    std::uint32_t seen = 0;
    for (const auto& [key, value] : v.items()) {
      int index = fields::field_index<R>(key);
      if (index < 0) continue;
      // One bit per field position, so a field table may hold at most 32 entries.
      seen |= 1u << index;
      BRINDLE_TRYV(decode_field(value, record, fs[static_cast<std::size_t>(index)]));
    }
    // Runs after the values were decoded, so a value of the wrong type is reported ahead of a
    // missing field. Among missing ones, the first in table order is named.
    for (std::size_t i = 0; i < fs.size(); ++i) {
      if (fs[i].required && !(seen & (1u << i))) {
        return reason("missing field `" + std::string(fs[i].key) + "`");
      }
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < fs.size(); ++i) {
      if (i >= v.size()) {
        // A short array is accepted if every field past its end allows it. With three fields of
        // which only the last may be left out, two elements pass, and one element gives "invalid
        // length 1".
        if (fs[i].may_end_array) continue;
        return reason("invalid length " + std::to_string(i) + ", expected " +
                      fields::struct_with_elements<R>());
      }
      BRINDLE_TRYV(decode_field(v[i], record, fs[i]));
    }
    // Checked last, so a bad value among the expected elements is reported before the surplus
    // ones.
    if (v.size() > fs.size()) {
      return reason("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
  } else {
    return invalid_type(v, fields::struct_name<R>());
  }
  out = std::move(record);
  return {};
}

// Adds the outer context once, for example "invalid args `id` for command `open`: " followed by
// the reason.
std::unexpected<Error> arg_error(std::string_view command, std::string_view key, const Error& why) {
  return std::unexpected(Error("invalid args `" + std::string(key) + "` for command `" +
                               std::string(command) + "`: " + why.format_chain()));
}

// The argument's value: null for an absent key when `optional`, else the reason.
Result<const json*> lookup(std::string_view command, std::string_view key, const CommandArgs& args,
                           bool optional) {
  // A bytes payload has no keys, so it is an error even for an optional argument.
  if (std::holds_alternative<RawPayload>(args)) {
    return reason("command " + std::string(command) + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  }
  const json& object = std::get<json>(args);
  if (object.is_object()) {
    auto it = object.find(key);
    // The pointer leads into args, which must outlive its use; the readers below decode from it
    // before they return.
    if (it != object.end()) return &*it;
  }
  // Also reached when the arguments are not an object, such as null, which counts as having no
  // keys.
  if (optional) return static_cast<const json*>(nullptr);
  return reason("command " + std::string(command) + " missing required key " + std::string(key));
}

// The value pointer needs no null check, because lookup called with optional false gives either a
// value or an error.
template <class T>
Result<T> read_plain(std::string_view command, std::string_view key, const CommandArgs& args) {
  auto value = lookup(command, key, args, false);
  if (!value) return arg_error(command, key, value.error());
  T out{};
  auto st = decode_value(**value, out);
  if (!st) return arg_error(command, key, st.error());
  return out;
}

template <class T>
Result<std::optional<T>> read_optional(std::string_view command, std::string_view key,
                                       const CommandArgs& args) {
  auto value = lookup(command, key, args, true);
  if (!value) return arg_error(command, key, value.error());
  // An absent key and an explicit null both give none. Handling null here means that T itself need
  // not accept it; any other value must decode as T or the call fails.
  if (*value == nullptr || (*value)->is_null()) return std::optional<T>{};
  T out{};
  auto st = decode_value(**value, out);
  if (!st) return arg_error(command, key, st.error());
  return std::optional<T>(std::move(out));
}

}  // namespace

// Gives the bare reason on failure, with no command or key, unlike the argument readers below.
template <class R>
Result<R> decode_record(const json& value) {
  R out{};
  BRINDLE_TRYV(decode_into(value, out));
  return out;
}

Result<std::vector<TgContact>> decode_contact_list(const json& value) {
  std::vector<TgContact> out;
  BRINDLE_TRYV(decode_value(value, out));
  return out;
}

template <class R>
Result<R> read_record_arg(std::string_view command, std::string_view key, const CommandArgs& args) {
  return read_plain<R>(command, key, args);
}

template <class R>
Result<std::optional<R>> read_optional_record_arg(std::string_view command, std::string_view key,
                                                  const CommandArgs& args) {
  return read_optional<R>(command, key, args);
}

// The template bodies stand only in this source file, so each record type needs its line here;
// without it, callers elsewhere compile but do not link.
#define BRINDLE_RECORD_ARG(R)                                                                      \
  template Result<R> decode_record<R>(const json&);                                                \
  template Result<R> read_record_arg<R>(std::string_view, std::string_view, const CommandArgs&);   \
  template Result<std::optional<R>> read_optional_record_arg<R>(std::string_view, std::string_view, \
                                                                const CommandArgs&);
BRINDLE_RECORD_ARG(AiSettings)
BRINDLE_RECORD_ARG(TgNotifySettings)
BRINDLE_RECORD_ARG(TgContact)
BRINDLE_RECORD_ARG(NorvaneBridgeSettings)
BRINDLE_RECORD_ARG(ProfileUpdate)
BRINDLE_RECORD_ARG(CaptureRequest)
BRINDLE_RECORD_ARG(AccountSnapshot)
BRINDLE_RECORD_ARG(AuthStart)
BRINDLE_RECORD_ARG(ClaimReadyBody)
BRINDLE_RECORD_ARG(Resp)
BRINDLE_RECORD_ARG(NorvaneProject)
BRINDLE_RECORD_ARG(Wrap)
BRINDLE_RECORD_ARG(PushResp)
#undef BRINDLE_RECORD_ARG

Result<std::int64_t> read_i64_arg(std::string_view c, std::string_view k, const CommandArgs& a) {
  return read_plain<std::int64_t>(c, k, a);
}
Result<std::uint32_t> read_u32_arg(std::string_view c, std::string_view k, const CommandArgs& a) {
  return read_plain<std::uint32_t>(c, k, a);
}
Result<std::uint64_t> read_u64_arg(std::string_view c, std::string_view k, const CommandArgs& a) {
  return read_plain<std::uint64_t>(c, k, a);
}
Result<std::string> read_string_arg(std::string_view c, std::string_view k, const CommandArgs& a) {
  return read_plain<std::string>(c, k, a);
}
Result<bool> read_bool_arg(std::string_view c, std::string_view k, const CommandArgs& a) {
  return read_plain<bool>(c, k, a);
}
Result<std::optional<std::string>> read_optional_string_arg(std::string_view c, std::string_view k,
                                                            const CommandArgs& a) {
  return read_optional<std::string>(c, k, a);
}
Result<std::vector<std::string>> read_string_list_arg(std::string_view c, std::string_view k,
                                                      const CommandArgs& a) {
  return read_plain<std::vector<std::string>>(c, k, a);
}
Result<std::optional<std::vector<std::int64_t>>> read_optional_i64_list_arg(std::string_view c,
                                                                            std::string_view k,
                                                                            const CommandArgs& a) {
  return read_optional<std::vector<std::int64_t>>(c, k, a);
}

}  // namespace brindle::app
