// The program's command bodies. Each module that owns a command's operation registers its body
// here; a command whose body is not registered is not handled (the shell answers not found).
#include <optional>
#include <string>

#include "brindle/app/account.hpp"
#include "brindle/app/ai_settings.hpp"
#include "brindle/app/analysis.hpp"
#include "brindle/app/key_check.hpp"
#include "brindle/app/norvane.hpp"
#include "brindle/app/preview_meter_bodies.hpp"
#include "brindle/app/recording_settings.hpp"
#include "brindle/app/recordings_folder.hpp"
#include "brindle/app/recording_lifecycle.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/app/reveal.hpp"
#include "brindle/app/tg_delivery.hpp"
#include "brindle/app/tg_notify_settings.hpp"
#include "brindle/app/thumbnails.hpp"
#include "brindle/app/waveform_request.hpp"
#include "brindle/audio/capture.hpp"
#include "brindle/commands/dispatcher.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle/update/program_updater.hpp"
#include "brindle/update/updater.hpp"
#include "brindle/video/sources.hpp"

namespace brindle::app {
namespace {

// A body's value as its reply text.
template <class V>
Result<std::string> reply_of(Result<V> value) {
  // The error is moved on whole, with its chain, which the dispatcher formats for the page.
  if (!value) return std::unexpected(std::move(value).error());
  return to_json(*value);
}
// An operation with no value to return answers the JSON text null, so the page still gets valid
// JSON.
inline Result<std::string> reply_of(Status status) {
  if (!status) return std::unexpected(std::move(status).error());
  return std::string("null");
}
// The task form of reply_of. The empty second member means no after-step, so the worker that ran
// the body also sends the answer.
template <class V>
Result<BodyOutcome> outcome_of(Result<V> value) {
  if (!value) return std::unexpected(std::move(value).error());
  return BodyOutcome{to_json(*value), {}};
}
inline Result<BodyOutcome> outcome_of(Status status) {
  if (!status) return std::unexpected(std::move(status).error());
  return BodyOutcome{"null", {}};
}

// Each of these three helpers fills the one member its class uses. The choice must match the
// command's class in the table: registering a task command with sync() leaves `task` empty, and
// the call is then treated as not found.
CommandBody sync(SyncBody body) {
  CommandBody b;
  b.sync = std::move(body);
  return b;
}
// The own steps run first, on a runtime thread, and may refuse the call or change its arguments.
// Left empty, they are skipped.
CommandBody task(TaskBody body, OwnSteps own = {}) {
  CommandBody b;
  b.own_steps = std::move(own);
  b.task = std::move(body);
  return b;
}
CommandBody update_task(UpdateBody body) {
  CommandBody b;
  b.update = std::move(body);
  return b;
}

// The bodies of this layer and of the recording-side settings.
void add_recording_side(CommandBodies& b) {
  // The dispatcher fills package_version for synchronous commands only when their row does not
  // take the state, as is the case here. The answer is a JSON string, so 0.1.13 goes out in
  // quotes.
  b["app_version"] = sync([](CommandCall& c) -> Result<std::string> { return to_json(c.package_version); });
  b["recording_state"] = sync([](CommandCall& c) -> Result<std::string> {
    std::int64_t id = c.state->current_recording_id.load();
    // Zero and negative ids mean that nothing is being recorded: 7 answers 7, while 0 answers
    // null.
    return id > 0 ? to_json(id) : std::string("null");
  });
  b["set_lesson_mode"] = sync([](CommandCall& c) {
    // The flag is stored as text, "1" for on and "0" for off.
    return reply_of(storage::set_setting(*c.state->storage, "lesson_mode", c.arg<bool>(0) ? "1" : "0"));
  });
  b["get_lesson_stats"] = sync([](CommandCall& c) { return reply_of(storage::lesson_stats(*c.state->storage, 10)); });
  b["get_lesson_mode"] = sync([](CommandCall& c) { return reply_of(load_lesson_mode(*c.state->storage)); });
  b["get_default_capture"] = sync([](CommandCall& c) { return reply_of(load_default_capture(*c.state->storage)); });
  // Index 0 is the kind and index 1 the optional source id; an empty optional is handed on as it
  // is.
  b["set_default_capture"] = sync([](CommandCall& c) {
    return reply_of(save_default_capture(*c.state->storage, c.arg<std::string>(0),
                                         c.arg<std::optional<std::string>>(1)));
  });
  b["get_mic_device"] = sync([](CommandCall& c) { return reply_of(load_mic_device(*c.state->storage)); });
  b["set_mic_device"] = sync([](CommandCall& c) {
    return reply_of(save_mic_device(*c.state->storage, c.arg<std::optional<std::string>>(0)));
  });

  // The table gives this command the application handle, yet the body uses the state: start_task
  // fills in both, and task_steps has already refused a null state.
  b["list_recordings"] = task([](CommandCall& c) { return outcome_of(storage::list_recording_rows(*c.state->storage)); });
  // list_sources returns a plain value and not a Result, so the outcome is built by hand.
  b["list_capture_sources"] = task([](CommandCall&) -> Result<BodyOutcome> {
    return BodyOutcome{to_json(video::list_sources()), {}};
  });
  b["list_audio_devices"] = task([](CommandCall&) { return outcome_of(audio::enumerate_capture_devices()); });
}

void add_settings_and_analysis(CommandBodies& b) {
  b["get_ai_settings"] = sync([](CommandCall& c) { return reply_of(load_ai_settings(*c.state)); });
  b["set_ai_settings"] = sync([](CommandCall& c) {
    // The record is moved out of the arguments. That is fine because a body runs once per call and
    // nothing reads the argument again.
    return reply_of(save_ai_settings(*c.state, std::move(c.arg<AiSettings>(0))));
  });
  b["get_tg_notify_settings"] = sync([](CommandCall& c) { return reply_of(load_tg_notify_settings(*c.state)); });
  b["set_tg_notify_settings"] = sync([](CommandCall& c) {
    return reply_of(save_tg_notify_settings(*c.state, std::move(c.arg<TgNotifySettings>(0))));
  });
  // A synchronous command, so the calling thread is held until begin_process_recording returns;
  // the same goes for build_deliverable below.
  b["process_recording"] = sync([](CommandCall& c) { return reply_of(begin_process_recording(*c.state, c.arg<std::int64_t>(0))); });
  b["build_deliverable"] = sync([](CommandCall& c) { return reply_of(begin_build_deliverable(*c.state, c.arg<std::int64_t>(0))); });
  b["get_analysis"] = task([](CommandCall& c) { return outcome_of(load_analysis_view(*c.state, c.arg<std::int64_t>(0))); });
  // The task reads the stored settings; the body tests the keys they hold.
  b["verify_ai_keys"] = task(
      [](CommandCall& c) -> Result<BodyOutcome> { return BodyOutcome{to_json(check_ai_keys(c.arg<AiSettings>(0))), {}}; },
      [](CommandCall& c) -> Status {
        // Runs on a runtime thread before a worker is asked for. If the settings cannot be read,
        // that error is the reply and the key check does not start.
        AiSettings settings = BRINDLE_TRY(load_ai_settings(*c.state));
        // The row lists no arguments, so the appended settings land at index 0, where the body
        // above reads them.
        c.args.emplace_back(std::move(settings));
        return {};
      });
}

void add_preview_meter_thumbnails(CommandBodies& b) {
  b["capture_thumbnail"] = task([](CommandCall& c) {
    // Index 0 is the source id and index 1 the width limit, read as the u32 the table declares.
    return outcome_of(capture_thumbnail_with_timeout(std::move(c.arg<std::string>(0)), c.arg<std::uint32_t>(1)));
  });
  b["start_preview"] = task([](CommandCall& c) {
    return outcome_of(start_preview_body(*c.state, std::move(c.arg<std::string>(0))));
  });
  b["stop_preview"] = task([](CommandCall& c) { return outcome_of(stop_preview_body(*c.state)); });
  b["start_mic_level"] = task([](CommandCall& c) { return outcome_of(start_mic_level_body(*c.state)); });
  b["stop_mic_level"] = task([](CommandCall& c) { return outcome_of(stop_mic_level_body(*c.state)); });
  // Never fails: with no recording, or one without video, nothing changes.
  b["set_recording_preview_enabled"] = task([](CommandCall& c) -> Result<BodyOutcome> {
    // The call's result is not looked at, so the page gets null whatever the flag changed.
    c.state->set_recording_preview_enabled(c.arg<bool>(0));
    return BodyOutcome{"null", {}};
  });
}

void add_waveforms_and_folder(CommandBodies& b) {
  // The indexes follow the row: id, track, bars, request id. A request id of zero does not get
  // this far, since the dispatcher refuses it before the hand-over.
  b["get_recording_waveform"] = task([](CommandCall& c) {
    return outcome_of(run_waveform_request(*c.state, c.arg<std::int64_t>(0), c.arg<std::string>(1),
                                           c.arg<std::uint32_t>(2), c.arg<std::uint64_t>(3)));
  });
  // Synchronous, so a cancellation does not queue behind busy workers. It can therefore run on the
  // calling thread while run_waveform_request is at work on a worker with the same state. The
  // answer is null whether or not the id matched a request.
  b["cancel_recording_waveform"] = sync([](CommandCall& c) -> Result<std::string> {
    c.state->cancel_waveform_request(c.arg<std::uint64_t>(0));
    return std::string("null");
  });
  b["reveal_recording"] = task([](CommandCall& c) { return outcome_of(reveal_recording_file(*c.state, c.arg<std::int64_t>(0))); });
  b["reveal_deliverable"] = task([](CommandCall& c) { return outcome_of(reveal_deliverable_file(*c.state, c.arg<std::int64_t>(0))); });
  // recordings_dir_info gives a plain value, so there is no error to pass on and the outcome is
  // built directly.
  b["get_recordings_dir"] = task([](CommandCall& c) -> Result<BodyOutcome> {
    return BodyOutcome{to_json(recordings_dir_info(*c.state)), {}};
  });
  b["set_recordings_dir"] = task([](CommandCall& c) { return outcome_of(set_recordings_dir(*c.state, c.arg<std::string>(0))); });
}

// The account's requests run on a worker between the account module's own steps (the address,
// the nonce, the stored session) and its after-steps (the session stored).
void add_account_and_tracker(CommandBodies& b) {
  // There is no own step here, so start_telegram_login gets the address just as the page sent it.
  b["auth_start"] = task([](CommandCall& c) { return outcome_of(start_telegram_login(c.arg<std::string>(0))); });
  // The own step leaves the normalised address and the trimmed nonce in place of the arguments.
  b["auth_claim"] = task(
      [](CommandCall& c) -> Result<BodyOutcome> {
        // Copied out of the arguments because the after-step needs the same address and nonce once
        // this body has returned.
        ClaimRequest request{c.arg<std::string>(0), c.arg<std::string>(1)};
        ClaimOutcome outcome = BRINDLE_TRY(claim_login(request.base_url, request.nonce));
        // A login not yet confirmed is a normal answer. It carries no after-step, so nothing is
        // stored and the page can ask again.
        if (outcome.is_pending()) return BodyOutcome{to_json(ClaimStatus::pending()), {}};
        // `ready` is read only past the pending check, where a finished claim is at hand.
        std::string json = to_json(ClaimStatus::ready(outcome.ready->account));
        // Captures by value, since it runs after this body's locals are gone, usually on a runtime
        // thread. If finish_claim fails, its error is sent and the ready answer is dropped.
        return BodyOutcome{std::move(json), [state = c.state, request, outcome]() -> Status {
                             BRINDLE_TRYV(finish_claim(*state, request, outcome));
                             return {};
                           }};
      },
      [](CommandCall& c) -> Status {
        // Both arguments are replaced only after prepare_claim succeeds. A refusal ends the call
        // before any worker or request is used.
        ClaimRequest request = BRINDLE_TRY(prepare_claim(c.arg<std::string>(0), c.arg<std::string>(1)));
        c.arg<std::string>(0) = std::move(request.base_url);
        c.arg<std::string>(1) = std::move(request.nonce);
        return {};
      });
  b["auth_logout"] = sync([](CommandCall& c) { return reply_of(clear_session(*c.state)); });
  b["get_account"] = sync([](CommandCall& c) { return reply_of(load_account_snapshot(*c.state)); });

  // refresh_account and update_profile: the own step appends the stored address and token after
  // the arguments; the after-step stores the session with the account the server returned.
  const auto account_request = [](CommandCall& c) -> Status {
    // Runs before the hand-over, so a call without a usable stored session is refused without
    // taking a worker.
    AccountRequest request = BRINDLE_TRY(prepare_account_request(*c.state));
    // The order matters: the address first and the token right after it, because account_outcome
    // and the two bodies find them by position.
    c.args.emplace_back(std::move(request.base_url));
    c.args.emplace_back(std::move(request.token));
    return {};
  };
  // `first` is the index of the appended address, with the token at `first + 1`. It equals the
  // number of arguments the row itself lists: 0 for refresh_account, 1 for update_profile.
  const auto account_outcome = [](CommandCall& c, std::size_t first, Result<AccountSnapshot> account)
      -> Result<BodyOutcome> {
    if (!account) return std::unexpected(std::move(account).error());
    AccountRequest request{c.arg<std::string>(first), c.arg<std::string>(first + 1)};
    // The reply text is made before the account is moved into the after-step; the other way round
    // it would describe a moved-from record.
    std::string json = to_json(*account);
    // Keeps the address and token that the request really used, so the account is stored with them
    // even if the settings change in the meantime.
    return BodyOutcome{std::move(json), [state = c.state, request, account = std::move(*account)]() -> Status {
                         BRINDLE_TRYV(finish_account_request(*state, request, account));
                         return {};
                       }};
  };
  b["refresh_account"] = task(
      [account_outcome](CommandCall& c) {
        // With no arguments of its own, the command finds the address at 0 and the token at 1.
        return account_outcome(c, 0, fetch_account_me(c.arg<std::string>(0), c.arg<std::string>(1)));
      },
      account_request);
  b["update_profile"] = task(
      [account_outcome](CommandCall& c) {
        // The page's profile stays at index 0, so the address is at 1 and the token at 2. Another
        // argument in the row would shift both, and `first` with them.
        return account_outcome(
            c, 1, patch_profile(c.arg<std::string>(1), c.arg<std::string>(2), c.arg<ProfileUpdate>(0)));
      },
      account_request);

  b["get_norvane_bridge_settings"] = sync([](CommandCall& c) { return reply_of(load_norvane_bridge_settings(*c.state)); });
  b["set_norvane_bridge_settings"] = sync([](CommandCall& c) {
    return reply_of(save_norvane_bridge_settings(*c.state, std::move(c.arg<NorvaneBridgeSettings>(0))));
  });
  b["list_norvane_projects"] = task([](CommandCall& c) { return outcome_of(fetch_norvane_projects(*c.state)); });
  // The last argument is optional, so a call without a chosen list of commitments reaches
  // push_report_to_norvane as an empty optional, which differs from an empty list.
  b["push_recording_to_norvane"] = task([](CommandCall& c) {
    return outcome_of(push_report_to_norvane(*c.state, c.arg<std::int64_t>(0), c.arg<std::string>(1),
                                             c.arg<std::optional<std::vector<std::int64_t>>>(2)));
  });
}

void add_recording_lifecycle(CommandBodies& b) {
  b["start_recording"] = task([](CommandCall& c) {
    // The optional is moved out whole, so start_recording_body still sees whether a capture
    // request was given.
    return outcome_of(start_recording_body(*c.state, std::move(c.arg<std::optional<CaptureRequest>>(0))));
  });
  // The stop answers null; the page reads the recordings again.
  b["stop_recording"] = task([](CommandCall& c) { return outcome_of(stop_recording_body(*c.state)); });
}

// Each on a thread of its own, with the configuration the program set at start-up (the manifest
// address, the key and the version). A successful install has asked the handle for the restart
// and answers nothing.
void add_updater(CommandBodies& b) {
  b["check_for_update"] = update_task([](CommandCall&) -> Result<std::optional<std::string>> {
    const update::UpdaterConfig config = BRINDLE_TRY(update::program_updater_config());
    auto release = BRINDLE_TRY(update::check_for_update(config));
    // The returned optional is filled even when the JSON itself is null, so this command gets an
    // answer on success, unlike install_update.
    return to_json(release);
  });
  b["install_update"] = update_task([](CommandCall& c) -> Result<std::optional<std::string>> {
    // The dispatcher does not check the state for update commands, so it is fetched through the
    // handle here. A missing handle and a handle without a state end in the same refusal.
    std::shared_ptr<AppState> state = c.app ? c.app->state() : nullptr;
    if (!state) return fail(not_managed_text(c.row->name));
    const update::UpdaterConfig config = BRINDLE_TRY(update::program_updater_config());
    // The handle is known to be set here, because a non-null state can only have come from it. An
    // install error leaves through this line and is sent as the reply.
    BRINDLE_TRYV(update::install_update(config, state->current_recording_id, *c.app));
    // Tells start_update to send nothing.
    return std::nullopt;
  });
}

// Telegram delivery: the report, and the recording's file after it, to the chosen recipients.
void add_telegram_delivery(CommandBodies& b) {
  // Index 0 is the recording id and index 1 the list of chat ids, moved out because it is not
  // needed again.
  b["send_recording_to_tg"] = task([](CommandCall& c) {
    return outcome_of(send_recording_report(*c.state, c.arg<std::int64_t>(0),
                                            std::move(c.arg<std::vector<std::string>>(1))));
  });
}

}  // namespace

// Entries are set by assignment, so if two helpers registered the same name the later one would
// replace the earlier without notice. A name that does not match a table row is never reached,
// since invoke looks in the table first.
CommandBodies product_bodies() {
  CommandBodies bodies;
  add_recording_side(bodies);
  add_settings_and_analysis(bodies);
  add_preview_meter_thumbnails(bodies);
  add_waveforms_and_folder(bodies);
  add_account_and_tracker(bodies);
  add_recording_lifecycle(bodies);
  add_updater(bodies);
  add_telegram_delivery(bodies);
  return bodies;
}

}  // namespace brindle::app
