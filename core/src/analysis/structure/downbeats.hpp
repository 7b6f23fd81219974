#pragma once
// Downbeats and bars: which beat of the bar each tracked beat is, bar numbers across the song,
// and a strength per beat.
#include "dsp/tasks.hpp"
#include "analysis/signal/onset_features.hpp"
#include "records/analysis.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::analysis {

// Pitch-class profile of the song: one L2-normalised 12-value vector (C, C#, ... B) per frame;
// frame j describes the samples around j × hop.
struct Chroma {
  std::vector<std::array<float, 12>> frames;
  double hop = 0.0;  // seconds
};

// Chroma frames of 8192 points (4096 below 32 kHz) every quarter frame, bins from 55 to 2000 Hz;
// runs of frames are worked out side by side through `tasks`.
Chroma chroma(std::span<const float> samples, std::uint32_t sr, const dsp::Tasks& tasks = {});

// The normalised sum of the chroma frames from round(a / hop) to round(b / hop), both included.
std::array<float, 12> chroma_mean(const Chroma& c, double a, double b);

// The beat records of the song: per tempo segment the bar phase from kick, snare, harmonic and
// loudness evidence, bars counted so the first downbeat opens bar 0, and each beat's strength.
// bpb is the clamped beats per bar (2 to 12); the weak-beat terms of the phase score apply only
// when it is 4, which is also exactly when the caller's unclamped option is 4. `made` is the
// song's chroma when the caller has already made it (as chroma(samples, sr) makes it); without
// it the chroma is made here, and only when some segment needs it.
std::vector<Beat> downbeats(std::span<const double> beats, std::span<const TempoSeg> tempo, std::uint8_t bpb,
                            std::span<const Hit> kicks, std::span<const Hit> snares,
                            const OnsetFeatures& features, double fps, std::span<const float> samples,
                            std::uint32_t sr, const dsp::Tasks& tasks = {}, const Chroma* made = nullptr);

}  // namespace tamrix::analysis
