/*
 * Computes the press lists of a song's pads and turns such lists into JSON. rebuild_presses shifts
 * the analysis, runs the rule of each enabled pad, spreads the slots and stores the lists, then
 * rebuilds the plan once the song-table lock is released.
 */
#include "engine/presses.hpp"

#include <algorithm>

#include "rules/presses.hpp"
#include "rules/spread.hpp"

namespace tamrix::engine {

json::Value presses_to_value(const std::vector<PressList>& presses) {
  json::Value lists = json::Value::array();
  for (const auto& list : presses) {
    // A null list still gives an empty array, so positions in the JSON keep matching the input.
    json::Value items = json::Value::array();
    if (list) {
      for (const Press& p : *list) {
        json::Value item = json::Value::object();
        item["manual"] = p.manual;
        item["s"] = json::f32_value(p.s);
        item["t"] = json::f64_value(p.t);
        item["ti"] = p.slot;
        items.push_back(std::move(item));
      }
    }
    lists.push_back(std::move(items));
  }
  return lists;
}

void rebuild_presses(Engine& engine, std::string_view hash) {
  // The whole computation runs under the song-table lock: the rules are pure and never block.
  const bool computed = engine.songs.with([&](SongTable& songs) {
    auto it = songs.find(std::string(hash));
    if (it == songs.end() || !it->second.analysis) return false;
    SongEntry& song = it->second;
    const std::shared_ptr<const Analysis> shifted = shifted_analysis(song.analysis, song.doc.downbeatShift);
    std::vector<PressList> lists;
    lists.reserve(song.doc.pads.size());
    for (const Pad& pad : song.doc.pads) {
      std::vector<Press> list;
      if (pad.enabled) list = rules::presses(*shifted, pad.rule);
      rules::spread_slots(*shifted, list, pad.spread, pad.spreadBars, pad.id);
      lists.push_back(std::make_shared<const std::vector<Press>>(std::move(list)));
    }
    // Replaces the lists only after all pads are computed. Whoever still holds an old PressList
    // keeps reading unchanged data.
    song.presses = std::move(lists);
    return true;
  });
  if (!computed) return;
  engine_rebuild(engine);
  engine.mark_dirty();
}

}  // namespace tamrix::engine
