#pragma once
// The stems-enriched analysis: vocal hits from the vocals stem and, when the bass stem is long
// enough, bass hits from the bass stem, in a copy of a finished analysis.
#include <cstdint>
#include <span>
#include <vector>

#include "records/analysis.hpp"

namespace tamrix::analysis {

// A band-limited hit detector with a level gate, run on one stem. kind is bass or vocal (any
// other kind is searched with the vocal settings). Hits in ascending time with t, b, s, p set and
// a = 0; empty when the stem is under one second, silent, or nothing qualifies.
std::vector<Hit> stem_hits(std::span<const float> samples, std::uint32_t sample_rate,
                           std::span<const double> beat_times, HitKind kind);

// A copy of `analysis` whose vocal hits (and, with at least one second of bass, bass hits) come
// from the stems, marked as having vocals. The bass list may be empty. Applying it again to its
// own result gives the same hits.
Analysis with_stems(const Analysis& analysis, std::span<const float> vocals, std::span<const float> bass,
                    std::uint32_t sample_rate);

}  // namespace tamrix::analysis
