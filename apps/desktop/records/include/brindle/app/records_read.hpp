#pragma once
// Strict readers of the records that reach the native side as JSON text: the account server's and
// the tracker's reply bodies and the two stored settings. Each gives the whole record or one error
// whose text ends " at line L column C"; none logs. Keys are taken in written order, unknown keys
// are skipped (still well-formed), a known key written twice is refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/app/json_reader.hpp"
#include "brindle/app/records.hpp"
#include "brindle/error.hpp"

namespace brindle::app {

// Whole texts: one value, then blanks only.
// The setting "account_json".
Result<AccountSnapshot> parse_account_snapshot(std::string_view text);
// The setting "tg_notify_contacts": a JSON array of contacts.
Result<std::vector<TgContact>> parse_tg_contacts(std::string_view text);
// Reply bodies of "/v1/me/call-share" and "/v1/me/call-share-file".
Result<Resp> parse_call_share_resp(std::string_view text);
Result<Resp> parse_share_file_resp(std::string_view text);
// Reply body of a completed "/v1/auth/claim".
Result<ClaimReadyBody> parse_claim_ready_body(std::string_view bytes);

// Reply readers over the body bytes as the HTTP client delivers them.
Result<AuthStart> read_auth_start_reply(std::string_view body);       // "/v1/auth/start"
Result<ClaimReadyBody> read_auth_claim_reply(std::string_view body);  // "/v1/auth/claim"
Result<AccountSnapshot> read_account_reply(std::string_view body);    // "/v1/me", "/v1/me/profile"
Result<Wrap> read_tracker_projects_reply(std::string_view body);      // the tracker's project list
Result<PushResp> read_tracker_push_reply(std::string_view body);      // the tracker's push

// One record at the reader's position (blanks before it allowed); on success the reader stands
// just after its closing bracket or brace.
Result<AccountSnapshot> read_account_snapshot(JsonReader& r);
Result<TgContact> read_tg_contact(JsonReader& r);
Result<NorvaneProject> read_norvane_project(JsonReader& r);
Result<AuthStart> read_auth_start(JsonReader& r);
Result<ClaimReadyBody> read_claim_ready_body(JsonReader& r);
Result<Resp> read_resp(JsonReader& r);
Result<Wrap> read_wrap(JsonReader& r);
Result<PushResp> read_push_resp(JsonReader& r);

// The AccountSnapshot position of a key (0 for "id" to 10 for "avatar_b64"), -1 for any other.
int account_snapshot_key_index(std::string_view key);

// The next element of an array form, inside the array (after '[' when `first`): `ended` after the
// closing ']', otherwise the element as text (the optional one gives none for null).
template <class T>
struct ArrayElement {
  bool ended = false;
  T value{};
};
Result<ArrayElement<std::string>> next_text_element(JsonReader& r, bool first);
Result<ArrayElement<std::optional<std::string>>> next_optional_text_element(JsonReader& r, bool first);

}  // namespace brindle::app
