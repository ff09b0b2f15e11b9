// Every whole-text reader on any bytes: a whole record or one positioned error, and a record read,
// written and read again is the same; the generic path against nlohmann's own acceptance; every
// object nlohmann parses through each argument decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "brindle/app/command_args.hpp"
#include "brindle/app/json_reader.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/app/records_read.hpp"

namespace {

using namespace brindle;
using namespace brindle::app;

void require(bool ok) {
  if (!ok) std::abort();
}

// One text ending " at line L column C".
bool positioned(const Error& e) {
  if (e.chain().size() != 1) return false;
  std::string_view t = e.root();
  const auto number_before = [&](std::string_view word) {
    std::size_t digits = 0;
    while (digits < t.size() && t[t.size() - 1 - digits] >= '0' && t[t.size() - 1 - digits] <= '9') ++digits;
    if (digits == 0) return false;
    t.remove_suffix(digits);
    if (!t.ends_with(word)) return false;
    t.remove_suffix(word.size());
    return true;
  };
  return number_before(" column ") && number_before(" at line ") && !t.empty();
}

template <class T, class Read>
void check_reader(std::string_view text, Read read) {
  Result<T> first = read(text);
  if (!first) {
    require(positioned(first.error()));
    return;
  }
  Result<T> again = read(to_json(*first));
  require(again.has_value() && *again == *first);
}

Result<NorvaneProject> project_text(std::string_view text) {
  JsonReader r(text);
  auto p = read_norvane_project(r);
  if (!p) return p;
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  check_reader<AccountSnapshot>(text, parse_account_snapshot);
  check_reader<std::vector<TgContact>>(text, parse_tg_contacts);
  check_reader<Resp>(text, parse_call_share_resp);
  check_reader<AuthStart>(text, read_auth_start_reply);
  check_reader<ClaimReadyBody>(text, parse_claim_ready_body);
  check_reader<NorvaneProject>(text, project_text);
  check_reader<Wrap>(text, read_tracker_projects_reply);
  check_reader<PushResp>(text, read_tracker_push_reply);

  Status ours = validate_json(text);
  if (!ours) require(positioned(ours.error()));
  bool theirs = nlohmann::json::accept(text);
  bool too_deep = !ours && ours.error().root().starts_with("recursion limit exceeded");
  if (!too_deep && ours.has_value() != theirs) {
    // Known differences: nlohmann accepts a leading byte-order mark, and takes a NUL where a
    // token may start as the end of the input.
    bool bom = text.starts_with("\xEF\xBB\xBF");
    bool nul = text.find('\0') != std::string_view::npos;
    require(theirs && (bom || nul));
  }

  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_object()) {
    (void)decode_record<AiSettings>(parsed);
    (void)decode_record<TgNotifySettings>(parsed);
    (void)decode_record<TgContact>(parsed);
    (void)decode_record<NorvaneBridgeSettings>(parsed);
    (void)decode_record<ProfileUpdate>(parsed);
    (void)decode_record<CaptureRequest>(parsed);
    (void)decode_record<AccountSnapshot>(parsed);
    (void)decode_record<ClaimReadyBody>(parsed);
    (void)decode_record<Wrap>(parsed);
    (void)decode_record<PushResp>(parsed);
    (void)decode_contact_list(parsed);
    CommandArgs args(parsed);
    (void)read_record_arg<AiSettings>("set_ai_settings", "settings", args);
    (void)read_optional_record_arg<CaptureRequest>("start_recording", "capture", args);
    (void)read_optional_i64_list_arg("push_recording_to_norvane", "commitmentIds", args);
  }
  return 0;
}
