#pragma once
// The song's joined hit list with beat positions, onset accents and local strengths.
#include "dsp/band_spectrogram.hpp"
#include "records/analysis.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::analysis {

// The per-kind lists in the order they are joined.
struct KindLists {
  std::span<const Hit> kick;
  std::span<const Hit> snare;
  std::span<const Hit> clap;
  std::span<const Hit> hat;
  std::span<const Hit> onset;
  std::span<const Hit> bass;
};

// Joins the lists, sets b against the beat times, sorts by t (stable), then sets the accents of
// the onset hits and p of every hit. bpb is the clamped beats per bar.
std::vector<Hit> assemble_hits(const KindLists& lists, std::span<const double> beats, std::uint8_t bpb,
                               double fps, const dsp::BandSpectrogram& spec, std::span<const float> loud_db,
                               std::span<const float> high_log);

// Sets a of the onset hits of a time-ordered list: how much each stands out from the same position
// in neighbouring bars, from the loudness before it, its band contrast and the brightness after it.
void onset_accents(std::vector<Hit>& hits, std::uint8_t bpb, double fps, const dsp::BandSpectrogram& spec,
                   std::span<const float> loud_db, std::span<const float> high_log);

// Sets p of every hit of a time-ordered list: s over the 0.9-quantile of the same kind within ±4 s.
void normalize_hit_strengths(std::vector<Hit>& hits);

}  // namespace tamrix::analysis
