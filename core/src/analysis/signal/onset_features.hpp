#pragma once
// Onset envelopes (broadband, kick, snare, hat), loudness and band-level curves: one value per
// spectrogram frame, frame i at i / fps seconds.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dsp/band_spectrogram.hpp"
#include "dsp/tasks.hpp"

namespace tamrix::analysis {

struct OnsetFeatures {
  std::vector<float> full;        // broadband onset envelope
  std::vector<float> kick;        // kick onset envelope
  std::vector<float> snare;       // snare onset envelope
  std::vector<float> hat;         // hi-hat onset envelope
  std::vector<float> loud_db;     // loudness in dB
  std::vector<float> low_log;     // mean compressed level of the bands 30..150 Hz
  std::vector<float> high_log;    // mean compressed level of the bands 4000..16000 Hz
  std::vector<float> low_energy;  // energy of the bands 30..150 Hz
};

inline constexpr double kEnvelopeQuantile = 0.995;
inline constexpr float kEnvelopeFloor = 1e-6f;
inline constexpr float kSilenceDb = -90.0f;

using Compression = float (*)(float);

// Positive spectral flux of the bands with centre in [lo, hi] Hz of mags (a band-major matrix
// shaped like spec), each compressed with c and compared with the loudest neighbouring band
// over the previous frames (lag 8 frames below 220 Hz, 5 below 1000 Hz, else 3), added into
// envelope times weight, band by band. Frames below lag + 2 get nothing from a band.
void add_band_flux(const dsp::BandSpectrogram& spec, std::span<const float> mags, float lo, float hi,
                   Compression c, float weight, std::span<float> envelope);

// Divides the envelope by max(its 0.995 quantile, 1e-6), so that strong onsets sit near 1.
void normalise_envelope(std::vector<float>& envelope);

// Loudness of every frame: 10 log10 of the mean square over +-2 hops around the frame.
std::vector<float> loudness_db(std::span<const float> samples, std::uint64_t hop, std::uint64_t frames);

// Frames quieter than the loudest one by this much or more are not music (lead-in, fade-out, silence).
inline constexpr float kMusicRangeDb = 45.0f;

// The loudest finite value of a loudness curve, at least -200 dB.
float loudest_db(std::span<const float> loud_db);

// The first and last frames of a loudness curve within kMusicRangeDb of its loudest frame.
struct MusicFrames {
  std::size_t first = 0;
  std::size_t last = 0;
};

// None when no frame is that loud (an empty curve, or one without a value above -245 dB).
std::optional<MusicFrames> music_frames(std::span<const float> loud_db);

// The features of one song from its spectrogram, its percussive part and its samples; the curves
// are worked out side by side through `tasks`.
OnsetFeatures onset_features(const dsp::BandSpectrogram& spec, std::span<const float> perc,
                             std::span<const float> samples, std::uint64_t hop, const dsp::Tasks& tasks = {});

}  // namespace tamrix::analysis
