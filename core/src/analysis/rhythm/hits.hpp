#pragma once
// Kick, snare, hat, onset and bass hits from the band spectrogram and the onset envelopes.
#include "analysis/signal/onset_features.hpp"
#include "dsp/band_spectrogram.hpp"
#include "records/analysis.hpp"
#include "analysis/rhythm/attacks.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::analysis {

// One picked peak of a detector.
struct HitCandidate {
  std::uint64_t frame = 0;
  float value = 0.0f;  // the band contrast that ranks it
  bool accepted = false;
};

// How much upper-mid and high energy the song's strong kicks carry, relative to their low band.
struct KickProfile {
  float mid_ratio = 0.0f;
  float high_ratio = 0.0f;
  bool valid = false;
};

// The five hit lists of one song, each in ascending time.
struct HitLists {
  std::vector<Hit> kick;
  std::vector<Hit> snare;
  std::vector<Hit> hat;
  std::vector<Hit> onset;
  std::vector<Hit> bass;
};

// Energy rise of the bands with centre in [lo, hi] Hz over the ten frames from `frame` against the
// quietest moment 5 to 14 frames earlier; 0 when it cannot be measured.
float band_contrast(const dsp::BandSpectrogram& spec, std::span<const float> mags, std::uint64_t frame,
                    float lo, float hi);

// The frame one after a hit time, where its contrast is read.
std::uint64_t contrast_frame(const dsp::BandSpectrogram& spec, double t, double fps);

// The common detector of kick, snare and hat hits on one onset envelope.
std::vector<Hit> detect_hits(std::span<const float> envelope, HitKind kind, std::uint64_t wait,
                             float threshold, float delta, const Refiner& refiner,
                             const dsp::BandSpectrogram& spec, const KickProfile& profile, double fps);

KickProfile kick_profile(const dsp::BandSpectrogram& spec, std::span<const Hit> kicks, double fps);

// Removes hats that coincide with strong snares and carry little more high band than the snares do.
void remove_hats_on_snares(std::vector<Hit>& hats, std::span<const Hit> snares,
                           const dsp::BandSpectrogram& spec, double fps);

std::vector<Hit> detect_onsets(std::span<const float> full, const Refiner& refiner, double fps);

std::vector<Hit> detect_bass(const dsp::BandSpectrogram& spec, std::span<const Hit> kicks,
                             std::span<const Hit> snares, const Refiner& refiner, double fps);

// The hit stage: all five lists, in the order the later lists depend on the earlier ones.
// The detectors that do not wait on one another run side by side through `tasks`.
HitLists find_hits(std::span<const float> samples, std::uint32_t rate, const dsp::BandSpectrogram& spec,
                   const OnsetFeatures& features, double fps, const dsp::Tasks& tasks = {});

// The same with the song's refiner made beforehand.
HitLists find_hits(const Refiner& refiner, const dsp::BandSpectrogram& spec, const OnsetFeatures& features,
                   double fps, const dsp::Tasks& tasks = {});

}  // namespace tamrix::analysis
