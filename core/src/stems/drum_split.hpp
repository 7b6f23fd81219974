#pragma once
// Splitting a drums track into kick, snare and hat without a network: the magnitudes of its
// short-time spectrum are factorised into twelve spectral templates (four per instrument) and
// their activations, the templates started from log-frequency shapes of each instrument and
// fenced by frequency gates, the activations started from onsets in three bands. Squared soft
// masks of the kick and hat parts give those two tracks; the snare is what remains.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::stems {

struct DrumTracks {
  std::vector<float> kick;
  std::vector<float> snare;
  std::vector<float> hat;
};

inline constexpr int kNmfIterations = 60;
inline constexpr int kNmfTemplateWarmup = 10;  // the templates stay fixed for the first iterations
inline constexpr std::size_t kTemplatesPerGroup = 4;
inline constexpr std::size_t kTemplateGroups = 3;  // kick, snare, hat
inline constexpr std::size_t kTemplates = kTemplatesPerGroup * kTemplateGroups;

// Three tracks as long as the input, adding up to it. Runs on worker_count(threads) workers;
// the result is the same for every thread count.
DrumTracks split_drums(std::span<const float> drums, std::uint32_t rate, std::size_t threads);

}  // namespace tamrix::stems
