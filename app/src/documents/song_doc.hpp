#pragma once
// A song's document: tempo settings and its pads (rule, targets, swaps), stored as "songs/<hash>.json".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "documents/target.hpp"
#include "records/enums.hpp"
#include "records/pad_rule.hpp"

namespace tamrix {

// A timed change of a pad's targets.
struct Swap {
  std::string id;
  double from = 0.0;            // span start, inclusive, song seconds
  double to = 0.0;              // span end, exclusive
  std::vector<double> at;       // single press times; when not empty the span is not used
  std::vector<Target> targets;  // empty: the swap never applies
  bool operator==(const Swap&) const = default;
};

struct Pad {
  std::string id;
  std::string name;
  std::string color = "#ff7a1a";
  bool enabled = true;
  PadRule rule;
  PadMode mode = PadMode::trigger;
  std::uint32_t flashMs = 120;  // hold time, ms
  float holdBeats = 0.0f;       // hold time in beats when above 0
  float floatFrom = 1.0f;       // float mode start, fraction of the output's range
  float floatTo = 0.0f;
  std::vector<Target> targets;
  bool all = false;  // every press to all targets
  std::vector<Swap> swaps;
  Spread spread = Spread::turn;
  std::uint32_t spreadBars = 4;
  bool operator==(const Pad&) const = default;
};

struct SongDoc {
  std::string hash;
  std::string name;
  double duration = 0.0;      // seconds
  std::optional<double> bpm;  // not set: the analysis finds the tempo
  std::uint8_t beatsPerBar = 4;
  std::int32_t downbeatShift = 0;
  std::vector<Pad> pads;
  std::string path;     // the audio file
  std::string file;     // last pads exchange file (user interface only)
  std::string fileSig;  // user interface's fingerprint of that moment
  bool operator==(const SongDoc&) const = default;
};

}  // namespace tamrix
