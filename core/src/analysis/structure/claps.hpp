#pragma once
// Tells hand claps from snare drums among the snare hits.
#include "dsp/band_spectrogram.hpp"
#include "dsp/tasks.hpp"
#include "records/analysis.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tamrix::analysis {

// One snare hit's measure: a spectral score (low leans to clap) and whether a second burst
// follows the attack 3 to 32 ms after it.
struct SnareScore {
  float score = 0.0f;
  bool bursts = false;
};

// The kick hits with s >= 0.15 that have no snare hit within 40 ms, in kick order (as indices).
std::vector<std::size_t> pure_kicks(std::span<const Hit> kicks, std::span<const Hit> snares);

// Receives one debug line of the analysis, ending in a line feed.
using DebugLineFn = std::function<void(std::string_view line)>;

// The score of every snare hit, in snare order. With `debug_line` set, one line per snare goes
// to it ("snare-band <t>  s <s>  kick <near>  score <score>  bursts <bursts>"), in snare order.
// The snares are scored side by side on the workers of `tasks` when given; the scores are the same.
std::vector<SnareScore> snare_score(std::span<const float> samples, std::uint32_t sr,
                                    const dsp::BandSpectrogram& spec, std::span<const float> perc, double fps,
                                    std::span<const Hit> kicks, std::span<const Hit> snares,
                                    const DebugLineFn& debug_line = {}, const dsp::Tasks& tasks = {});

// The snare hits divided into snares and claps (kind clap), each list re-scaled within itself.
struct ClapSplit {
  std::vector<Hit> snares;
  std::vector<Hit> claps;
};

// Threshold from the song's scores, per-hit flags, a vote over repeated positions of a section,
// then the split. beats are the final beats with their n; sections as the section stage made them.
ClapSplit split_claps(std::span<const Hit> snares, std::span<const SnareScore> scores,
                      std::span<const Beat> beats, std::span<const Section> sections);

}  // namespace tamrix::analysis
