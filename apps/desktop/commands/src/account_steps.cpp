/*
 * Runs the account commands' steps around the network bodies: it settles the server address and
 * token before the body starts and builds the step that stores the account after it. Both
 * preparing functions finish their checks before they touch the call's arguments, so a refused
 * call keeps them as they were.
 */
#include "brindle/commands/account_steps.hpp"

#include "brindle/app/ai_settings.hpp"
#include "brindle/text.hpp"

namespace brindle::app {

// The address is checked before the token, so a bad stored address is reported even when nobody is
// signed in.
Status signed_in_steps(CommandCall& call, const NormalizeServerUrl& normalize) {
  AiSettings settings = BRINDLE_TRY(load_ai_settings(*call.state));
  std::string base_url = BRINDLE_TRY(normalize(settings.server_url));
  if (settings.server_token.empty()) return fail(kNotSignedIn);
  call.args.emplace_back(std::move(base_url));
  call.args.emplace_back(std::move(settings.server_token));
  return {};
}

Status claim_steps(CommandCall& call, const NormalizeServerUrl& normalize) {
  std::string base_url = BRINDLE_TRY(normalize(call.arg<std::string>(0)));
  // The trimmed text is copied into its own string before argument 1 is overwritten below.
  std::string nonce(trim(call.arg<std::string>(1)));
  if (nonce.empty()) return fail(kEmptyNonce);
  call.args.at(0) = std::move(base_url);
  call.args.at(1) = std::move(nonce);
  return {};
}

// The returned step owns its values and a share of the state, so it can run after the caller has
// gone; `state` must not be null.
std::function<Status()> store_account_step(std::shared_ptr<AppState> state, std::string base_url, std::string token,
                                           AccountSnapshot account, SaveAccount save) {
  return [state = std::move(state), base_url = std::move(base_url), token = std::move(token),
          account = std::move(account), save = std::move(save)] { return save(*state, base_url, token, account); };
}

}  // namespace brindle::app
