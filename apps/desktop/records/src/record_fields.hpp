/*
 * Binds each JSON key to the record member it fills, in compile-time tables that generic readers
 * walk, so a record needs no parsing code of its own. BRINDLE_RECORD_SPEC specialises Spec for one
 * type from entries made by req, opt and tail, and the Record concept then admits that type to the
 * reader templates. Object readers look keys up with field_index and test the required flag; array
 * readers take the entries by position and test may_end_array. Moving an entry therefore changes
 * which array element lands in which member.
 */
#pragma once
// The read form of each record: its name in error texts and its fields in declaration order
// (which is also the element order of the array form), shared by the text and argument readers.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brindle/app/records.hpp"

namespace brindle::app::fields {

// The member's exact type selects the alternative, and read_field visits it to pick a read_value
// overload. A field of a new type needs both an alternative here and an overload there.
template <class R>
using Member = std::variant<std::string R::*, std::optional<std::string> R::*, bool R::*,
                            std::int32_t R::*, std::uint32_t R::*, std::optional<std::int64_t> R::*,
                            std::vector<std::string> R::*, std::vector<TgContact> R::*,
                            std::vector<NorvaneProject> R::*, AccountSnapshot R::*>;

template <class R>
struct Field {
  std::string_view key;
  Member<R> member;
  bool required;       // object form: a missing key is refused
  bool may_end_array;  // array form: the array may end before this field
};

// Left undefined on purpose of the concept below: a type without a table has no Spec to look into,
// so Record is false for it.
template <class R>
struct Spec;

// Shorthands: required; absent if left out (optional or default) but present in an array;
// absent if left out and may end an array early.
template <class R, class M>
constexpr Field<R> req(std::string_view key, M R::*m) { return {key, m, true, false}; }
// An array must still hold a place for such a field: a CaptureRequest array of one element fails
// at source_id with "invalid length 1".
template <class R, class M>
constexpr Field<R> opt(std::string_view key, M R::*m) { return {key, m, false, false}; }
template <class R, class M>
constexpr Field<R> tail(std::string_view key, M R::*m) { return {key, m, false, true}; }

// The type's own name becomes the name in error texts, so renaming a record changes those texts.
// The entries are expanded twice, once to count them for the array size and once to fill it.
#define BRINDLE_RECORD_SPEC(R, ...)                                   \
  template <>                                                         \
  struct Spec<R> {                                                    \
    static constexpr std::string_view name = #R;                      \
    static constexpr std::array<Field<R>, std::size({__VA_ARGS__})> fields{{__VA_ARGS__}}; \
  }

BRINDLE_RECORD_SPEC(AiSettings, req("deepgram_key", &AiSettings::deepgram_key),
                    req("openai_key", &AiSettings::openai_key),
                    req("openai_base_url", &AiSettings::openai_base_url),
                    req("openai_proxy", &AiSettings::openai_proxy),
                    req("model_fast", &AiSettings::model_fast),
                    req("model_strong", &AiSettings::model_strong), req("mode", &AiSettings::mode),
                    req("server_url", &AiSettings::server_url),
                    req("server_token", &AiSettings::server_token));
BRINDLE_RECORD_SPEC(TgContact, req("id", &TgContact::id), req("name", &TgContact::name),
                    req("chat_id", &TgContact::chat_id));
BRINDLE_RECORD_SPEC(TgNotifySettings, req("bot_token", &TgNotifySettings::bot_token),
                    req("contacts", &TgNotifySettings::contacts),
                    tail("auto_send_self", &TgNotifySettings::auto_send_self));
BRINDLE_RECORD_SPEC(NorvaneBridgeSettings, req("url", &NorvaneBridgeSettings::url),
                    req("token", &NorvaneBridgeSettings::token));
// No key is required, so an empty object is accepted, while an array needs at least four elements
// because only clear_avatar may be cut off.
BRINDLE_RECORD_SPEC(ProfileUpdate, opt("display_name", &ProfileUpdate::display_name),
                    opt("bio", &ProfileUpdate::bio), opt("accent", &ProfileUpdate::accent),
                    opt("avatar_b64", &ProfileUpdate::avatar_b64),
                    tail("clear_avatar", &ProfileUpdate::clear_avatar));
BRINDLE_RECORD_SPEC(CaptureRequest, req("kind", &CaptureRequest::kind),
                    opt("source_id", &CaptureRequest::source_id),
                    tail("title", &CaptureRequest::title));
// The tail entry at position 2 does not let an array stop there, since plan at position 3 is
// required; the shortest accepted array has seven elements, up to period.
BRINDLE_RECORD_SPEC(AccountSnapshot, req("id", &AccountSnapshot::id),
                    opt("telegram_username", &AccountSnapshot::telegram_username),
                    tail("telegram_user_id", &AccountSnapshot::telegram_user_id),
                    req("plan", &AccountSnapshot::plan),
                    req("quota_limit", &AccountSnapshot::quota_limit),
                    req("quota_used", &AccountSnapshot::quota_used),
                    req("period", &AccountSnapshot::period),
                    tail("display_name", &AccountSnapshot::display_name),
                    tail("bio", &AccountSnapshot::bio), tail("accent", &AccountSnapshot::accent),
                    tail("avatar_b64", &AccountSnapshot::avatar_b64));
BRINDLE_RECORD_SPEC(AuthStart, req("nonce", &AuthStart::nonce), req("url", &AuthStart::url));
BRINDLE_RECORD_SPEC(ClaimReadyBody, req("jwt", &ClaimReadyBody::jwt),
                    req("account", &ClaimReadyBody::account));
BRINDLE_RECORD_SPEC(Resp, req("sent", &Resp::sent), tail("failed", &Resp::failed));
BRINDLE_RECORD_SPEC(NorvaneProject, req("id", &NorvaneProject::id),
                    req("name", &NorvaneProject::name), req("client", &NorvaneProject::client),
                    req("status", &NorvaneProject::status));
BRINDLE_RECORD_SPEC(Wrap, req("projects", &Wrap::projects));
// The keys are camel case while the members are not, so the key text cannot be derived from the
// member name.
BRINDLE_RECORD_SPEC(PushResp, req("ok", &PushResp::ok), req("projectId", &PushResp::project_id),
                    req("projectName", &PushResp::project_name),
                    req("tasksCreated", &PushResp::tasks_created),
                    req("taskIds", &PushResp::task_ids));

#undef BRINDLE_RECORD_SPEC

template <class R>
concept Record = requires { Spec<R>::name; };

// The field position of a key, by exact byte comparison; -1 for any other key.
template <class R>
int field_index(std::string_view key) {
  // A linear scan is enough here: the longest table, AccountSnapshot, has eleven entries.
  for (std::size_t i = 0; i < Spec<R>::fields.size(); ++i) {
    if (Spec<R>::fields[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

template <class R>
std::string struct_name() {
  return "struct " + std::string(Spec<R>::name);
}

// Counts every field, including those an array may leave out: Resp gives "struct Resp with 2
// elements" although one element is accepted.
template <class R>
std::string struct_with_elements() {
  return struct_name<R>() + " with " + std::to_string(Spec<R>::fields.size()) + " elements";
}

}  // namespace brindle::app::fields
