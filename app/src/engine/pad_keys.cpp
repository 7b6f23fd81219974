/*
 * Fills in missing ids and MIDI keys by walking a song's pads, then each pad's swaps. Each target
 * gets its id first, because the id is part of the name its key is remembered under. Keys already
 * valid in the document are kept and not recorded in the settings.
 */
#include "engine/pad_keys.hpp"

#include <unordered_set>

#include "documents/midi_key.hpp"
#include "engine/song_store.hpp"

namespace tamrix::engine {

namespace {

std::string numbered(char letter, std::size_t position) { return letter + std::to_string(position); }

void complete_targets(Engine& engine, std::string_view hash, std::string_view pad_part,
                      std::vector<Target>& targets) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Target& target = targets[i];
    if (target.id.empty()) target.id = numbered('t', i + 1);
    if (target.key.empty() || !parse_midi_key(target.key)) {
      target.key = remember_pad_keys(engine, hash, pad_part, target.id);
    }
  }
}

}  // namespace

std::string remember_pad_keys(Engine& engine, std::string_view hash, std::string_view pad_part,
                              std::string_view target_id) {
  std::string map_key;
  map_key.reserve(hash.size() + pad_part.size() + target_id.size() + 2);
  map_key.append(hash).append("/").append(pad_part).append("/").append(target_id);

  std::optional<std::string> added;
  // Lookup, search and insertion share one hold of the settings lock, so two callers cannot claim
  // the same free key.
  std::string answer = engine.settings.with([&](Settings& settings) -> std::string {
    if (auto it = settings.keys.find(map_key); it != settings.keys.end()) return it->second;
    std::unordered_set<std::string> used;
    used.reserve(settings.keys.size());
    for (const auto& [name, value] : settings.keys) used.insert(value);
    auto free = first_free_midi_key([&](const std::string& candidate) { return used.count(candidate) > 0; });
    // `added` stays empty here, so nothing is saved and a later call searches the pool again.
    if (!free) return midi_pool_fallback();  // pool exhausted: shared fallback note, not remembered
    settings.keys.emplace(map_key, *free);
    added = *free;
    return *free;
  });
  // Runs after the settings lock is released, and only for a newly assigned key.
  if (added) save_settings(engine);
  return answer;
}

void collect_pad_keys(Engine& engine, SongDoc& doc) {
  const std::string hash = doc.hash;
  for (Pad& pad : doc.pads) {
    if (pad.targets.empty()) {
      Target midi;
      midi.id = "t1";
      midi.kind = TargetKind::midi;
      pad.targets.push_back(std::move(midi));
    }
    complete_targets(engine, hash, pad.id, pad.targets);
    for (std::size_t w = 0; w < pad.swaps.size(); ++w) {
      Swap& swap = pad.swaps[w];
      if (swap.id.empty()) swap.id = numbered('w', w + 1);
      // With pad "p" and swap "w2", target "t1" is remembered under "{hash}/p/w2/t1", apart from
      // the pad's own "{hash}/p/t1".
      const std::string pad_part = pad.id + "/" + swap.id;
      complete_targets(engine, hash, pad_part, swap.targets);
    }
  }
}

}  // namespace tamrix::engine
