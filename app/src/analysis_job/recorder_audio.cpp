#include "analysis_job/recorder_audio.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "analysis_job/analysis_job.hpp"
#include "engine/presses.hpp"
#include "engine/song_store.hpp"
#include "platform/memory.hpp"
#include "platform/shell.hpp"
#include "records/song_hash.hpp"
#include "link/cue_push.hpp"

namespace tamrix::analysis_job {

namespace {

void emit_failure(engine::Engine& engine, std::string_view id, std::string_view error) {
  if (const engine::AppHandle* app = engine.app.get(); app && *app)
    (*app)->emit(kSongStatusEvent, recorder_audio_error_payload(id, error));
}

}  // namespace

json::Value recorder_audio_error_payload(std::string_view id, std::string_view error) {
  json::Value v = json::Value::object();
  v["audio"] = std::string(id);
  v["error"] = std::string(error);
  v["state"] = "error";
  return v;
}

void run_recorder_audio_job(engine::Engine& engine, const engine::RecorderAudioJob& job,
                            const link::RecorderTimeouts& timeouts) {
  // Known music, or no recorder to ask: nothing to do.
  if (engine.tc_audio_hashes.with([&](const auto& known) { return known.contains(job.id); })) return;
  const std::uint16_t port = engine.link_state.with([](const engine::LinkState& l) { return l.http; });
  if (port == 0) return;

  // The download; a failure stores nothing. The song's bytes (tens of megabytes) get mappings
  // of their own: the download's buffer goes back to the system when freed, and the copy the
  // song keeps when the song goes, rather than staying with this thread's heap.
  std::optional<platform::SongLengthBuffers> song_length(std::in_place);
  const auto target = link::audio_target(job.id);
  if (!target) return emit_failure(engine, job.id, target.error());
  auto body = link::recorder_get(port, *target, recorder_audio_limit, timeouts);
  if (!body) return emit_failure(engine, job.id, body.error());

  // Registered under the hash of its bytes.
  const std::string hash = song_hash(*body);
  engine.tc_audio_hashes.with([&](auto& known) { known.insert_or_assign(job.id, hash); });
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(body->begin(), body->end());
  body->clear();
  body->shrink_to_fit();
  song_length.reset();
  engine::add_song(engine, hash, job.name, std::move(bytes), job.mime, 0.0, "");
  engine::engine_rebuild(engine);
  link::spawn_cue_push(engine);
}

}  // namespace tamrix::analysis_job
