// The program's command bodies. Each module that owns a command's operation registers its body
// here; a command whose body is not registered is not handled (the shell answers not found).
#include <optional>
#include <string>

#include "brindle/app/ai_settings.hpp"
#include "brindle/app/analysis.hpp"
#include "brindle/app/key_check.hpp"
#include "brindle/app/preview_meter_bodies.hpp"
#include "brindle/app/recording_settings.hpp"
#include "brindle/app/recordings_folder.hpp"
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
#include "brindle/video/sources.hpp"

namespace brindle::app {
namespace {

// A body's value as its reply text.
template <class V>
Result<std::string> reply_of(Result<V> value) {
  if (!value) return std::unexpected(std::move(value).error());
  return to_json(*value);
}
inline Result<std::string> reply_of(Status status) {
  if (!status) return std::unexpected(std::move(status).error());
  return std::string("null");
}
template <class V>
Result<BodyOutcome> outcome_of(Result<V> value) {
  if (!value) return std::unexpected(std::move(value).error());
  return BodyOutcome{to_json(*value), {}};
}
inline Result<BodyOutcome> outcome_of(Status status) {
  if (!status) return std::unexpected(std::move(status).error());
  return BodyOutcome{"null", {}};
}

CommandBody sync(SyncBody body) {
  CommandBody b;
  b.sync = std::move(body);
  return b;
}
CommandBody task(TaskBody body, OwnSteps own = {}) {
  CommandBody b;
  b.own_steps = std::move(own);
  b.task = std::move(body);
  return b;
}

// The bodies of this layer and of the modules already built.
void add_recording_side(CommandBodies& b) {
  b["app_version"] = sync([](CommandCall& c) -> Result<std::string> { return to_json(c.package_version); });
  b["recording_state"] = sync([](CommandCall& c) -> Result<std::string> {
    std::int64_t id = c.state->current_recording_id.load();
    return id > 0 ? to_json(id) : std::string("null");
  });
  b["set_lesson_mode"] = sync([](CommandCall& c) {
    return reply_of(storage::set_setting(*c.state->storage, "lesson_mode", c.arg<bool>(0) ? "1" : "0"));
  });
  b["get_lesson_stats"] = sync([](CommandCall& c) { return reply_of(storage::lesson_stats(*c.state->storage, 10)); });
  b["get_lesson_mode"] = sync([](CommandCall& c) { return reply_of(load_lesson_mode(*c.state->storage)); });
  b["get_default_capture"] = sync([](CommandCall& c) { return reply_of(load_default_capture(*c.state->storage)); });
  b["set_default_capture"] = sync([](CommandCall& c) {
    return reply_of(save_default_capture(*c.state->storage, c.arg<std::string>(0),
                                         c.arg<std::optional<std::string>>(1)));
  });
  b["get_mic_device"] = sync([](CommandCall& c) { return reply_of(load_mic_device(*c.state->storage)); });
  b["set_mic_device"] = sync([](CommandCall& c) {
    return reply_of(save_mic_device(*c.state->storage, c.arg<std::optional<std::string>>(0)));
  });

  b["list_recordings"] = task([](CommandCall& c) { return outcome_of(storage::list_recording_rows(*c.state->storage)); });
  b["list_capture_sources"] = task([](CommandCall&) -> Result<BodyOutcome> {
    return BodyOutcome{to_json(video::list_sources()), {}};
  });
  b["list_audio_devices"] = task([](CommandCall&) { return outcome_of(audio::enumerate_capture_devices()); });
}

void add_settings_and_analysis(CommandBodies& b) {
  b["get_ai_settings"] = sync([](CommandCall& c) { return reply_of(load_ai_settings(*c.state)); });
  b["set_ai_settings"] = sync([](CommandCall& c) {
    return reply_of(save_ai_settings(*c.state, std::move(c.arg<AiSettings>(0))));
  });
  b["get_tg_notify_settings"] = sync([](CommandCall& c) { return reply_of(load_tg_notify_settings(*c.state)); });
  b["set_tg_notify_settings"] = sync([](CommandCall& c) {
    return reply_of(save_tg_notify_settings(*c.state, std::move(c.arg<TgNotifySettings>(0))));
  });
  b["process_recording"] = sync([](CommandCall& c) { return reply_of(begin_process_recording(*c.state, c.arg<std::int64_t>(0))); });
  b["build_deliverable"] = sync([](CommandCall& c) { return reply_of(begin_build_deliverable(*c.state, c.arg<std::int64_t>(0))); });
  b["get_analysis"] = task([](CommandCall& c) { return outcome_of(load_analysis_view(*c.state, c.arg<std::int64_t>(0))); });
  // The task reads the stored settings; the body tests the keys they hold.
  b["verify_ai_keys"] = task(
      [](CommandCall& c) -> Result<BodyOutcome> { return BodyOutcome{to_json(check_ai_keys(c.arg<AiSettings>(0))), {}}; },
      [](CommandCall& c) -> Status {
        AiSettings settings = BRINDLE_TRY(load_ai_settings(*c.state));
        c.args.emplace_back(std::move(settings));
        return {};
      });
}

void add_preview_meter_thumbnails(CommandBodies& b) {
  b["capture_thumbnail"] = task([](CommandCall& c) {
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
    c.state->set_recording_preview_enabled(c.arg<bool>(0));
    return BodyOutcome{"null", {}};
  });
}

void add_waveforms_and_folder(CommandBodies& b) {
  b["get_recording_waveform"] = task([](CommandCall& c) {
    return outcome_of(run_waveform_request(*c.state, c.arg<std::int64_t>(0), c.arg<std::string>(1),
                                           c.arg<std::uint32_t>(2), c.arg<std::uint64_t>(3)));
  });
  b["cancel_recording_waveform"] = sync([](CommandCall& c) -> Result<std::string> {
    c.state->cancel_waveform_request(c.arg<std::uint64_t>(0));
    return std::string("null");
  });
  b["reveal_recording"] = task([](CommandCall& c) { return outcome_of(reveal_recording_file(*c.state, c.arg<std::int64_t>(0))); });
  b["reveal_deliverable"] = task([](CommandCall& c) { return outcome_of(reveal_deliverable_file(*c.state, c.arg<std::int64_t>(0))); });
  b["get_recordings_dir"] = task([](CommandCall& c) -> Result<BodyOutcome> {
    return BodyOutcome{to_json(recordings_dir_info(*c.state)), {}};
  });
  b["set_recordings_dir"] = task([](CommandCall& c) { return outcome_of(set_recordings_dir(*c.state, c.arg<std::string>(0))); });
}

// Telegram delivery: the report, and the recording's file after it, to the chosen recipients.
void add_telegram_delivery(CommandBodies& b) {
  b["send_recording_to_tg"] = task([](CommandCall& c) {
    return outcome_of(send_recording_report(*c.state, c.arg<std::int64_t>(0),
                                            std::move(c.arg<std::vector<std::string>>(1))));
  });
}

}  // namespace

CommandBodies product_bodies() {
  CommandBodies bodies;
  add_recording_side(bodies);
  add_settings_and_analysis(bodies);
  add_preview_meter_thumbnails(bodies);
  add_waveforms_and_folder(bodies);
  add_telegram_delivery(bodies);
  return bodies;
}

}  // namespace brindle::app
