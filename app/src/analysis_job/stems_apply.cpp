/*
 * Refines a song's analysis with its separated stems in three phases: take the current analysis
 * from the song table, read the stems and compute outside the table call, then enter the table
 * again to swap the result in. The pointer taken first is also the token compared last, so a
 * result made from an outdated analysis is not installed.
 */
#include "analysis_job/stems_apply.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/stems.hpp"
#include "engine/presses.hpp"
#include "platform/shell.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "stemjob/stem_track.hpp"
#include "storage/record_files.hpp"
#include "link/cue_push.hpp"

namespace tamrix::analysis_job {

void emit_analysis(engine::Engine& engine, const json::Value& payload) {
  const engine::AppHandle* app = engine.app.get();
  if (app && *app) (*app)->emit(kAnalysisEvent, payload);
}

void analyze_with_stems(engine::Engine& engine, std::string_view hash) {
  const std::string key(hash);
  // The current analysis, when it has not used the stems yet, and the song's table key,
  // which names its files.
  std::optional<SongHash> checked;
  const std::shared_ptr<const Analysis> current =
      engine.songs.with([&](engine::SongTable& songs) -> std::shared_ptr<const Analysis> {
        auto it = songs.find(key);
        if (it == songs.end()) return nullptr;
        checked = it->first;
        return it->second.analysis;
      });
  // A set vocals member marks an analysis already refined, so a repeated job for the same song
  // ends here.
  if (!current || current->vocals) return;

  // The stems: vocals required, bass optional.
  auto vocals = stemjob::read_stem_samples(engine.data_dir, hash, "vocals");
  if (!vocals) return;
  auto bass = stemjob::read_stem_samples(engine.data_dir, hash, "bass");
  std::vector<float> bass_samples;
  if (bass) bass_samples = std::move(bass->samples);

  // 6-7.
  auto refined = std::make_shared<const Analysis>(
      analysis::with_stems(*current, vocals->samples, bass_samples, vocals->rate));
  // Both sample buffers are emptied here so they are not held through the file write.
  vocals->samples = {};
  bass_samples = {};
  {
    const std::filesystem::path target = storage::analysis_path(engine.data_dir, *checked);
    storage::report_failed_write(target, storage::save_analysis(target, *refined));
  }

  // Only in place of the very analysis it was made from.
  const bool applied = engine.songs.with([&](engine::SongTable& songs) {
    auto it = songs.find(key);
    // Compares pointers, not contents, so a new analysis with equal values still counts as a
    // change. Holding current keeps the old object alive, so a newer one cannot reuse its address.
    if (it == songs.end() || it->second.analysis != current) return false;
    it->second.analysis = refined;
    return true;
  });
  if (!applied) return;

  // 9-10.
  engine::rebuild_presses(engine, hash);
  link::spawn_cue_push(engine);
  json::Value payload = json::Value::object();
  payload["hash"] = key;
  emit_analysis(engine, payload);
}

}  // namespace tamrix::analysis_job
