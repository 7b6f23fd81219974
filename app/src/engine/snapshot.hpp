#pragma once
// The engine snapshot the page shows (settings, link, clock, recorder project, songs, plan,
// whether the program would fire now, counters, Resolume and MIDI status), and the passes of
// the events "clock", "fired" and "tmx-state" (the thread "tmx-ui" that runs them is start-up's).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine.hpp"
#include "json/json.hpp"

namespace tamrix::engine {

// Built fresh on each call; always an object with its keys in byte order.
json::Value state_snapshot(Engine& engine);

// One song's entry of the snapshot.
json::Value song_list_entry_json(const SongEntry& entry, const std::vector<TcMusic>& music,
                                 const std::unordered_map<std::string, std::string>& audio_hashes,
                                 const std::optional<std::string>& folder);

// The snapshot as compared between passes: without "clock", "fired" and "link.ageMs".
std::string snapshot_comparison_text(const json::Value& snapshot);

// The JSON text of press-log entries, each object with its keys in field order.
std::string fired_text(const std::vector<PressLogEntry>& entries);

inline constexpr double live_clock_seconds = 0.6;
inline constexpr double snapshot_interval_seconds = 1.0;

// The state of the pump between passes; one pass is one call of `pass`.
class UiPump {
 public:
  // `start` is the engine time the pump starts at.
  UiPump(std::shared_ptr<Engine> engine, double start);
  // One pass at engine time `now` (the sleep between passes is the caller's).
  void pass(double now);

 private:
  void emit(std::string_view name, const json::Value& payload);
  void send_fired();

  std::shared_ptr<Engine> engine_;
  bool was_live_ = false;
  std::uint64_t passes_ = 0;
  std::uint64_t last_ms_ = 0;
  std::size_t sent_at_last_ms_ = 0;  // entries of millisecond last_ms_ already sent
  double last_snapshot_;
  std::string last_text_;
};

}  // namespace tamrix::engine
