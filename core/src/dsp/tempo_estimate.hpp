#pragma once
// Tempo search over an onset curve: a comb score over its autocorrelation and the best tempo of a range.
#include <span>
#include <utility>
#include <vector>

namespace tamrix::dsp {

// Comb score of a tempo against an autocorrelation: lags of 1 to 4 beats, weights 1, 0.5, 0.33, 0.25.
double tempo_score(std::span<const float> ac, double fps, double bpm);

// Best tempo of a curve, as (bpm, score). With `has_hint` the search is a narrow scan around `hint`
// (±1.5 % in steps of 0.05 %); without it a log-spaced scan of [bpm_min, bpm_max] weighted by a
// log-normal prior, a fine scan around the winner, and an octave step into [88, 176).
std::pair<double, double> estimate_tempo(std::span<const float> x, bool has_hint, double fps, double bpm_min,
                                         double bpm_max, double prior_centre, double prior_width,
                                         double hint);

// The autocorrelation estimate_tempo scores a curve's tempos on: of its rises above their one-second
// moving mean, over lags up to four beats of bpm_min plus 4 frames (at least 8).
std::vector<float> tempo_autocorr(std::span<const float> x, double fps, double bpm_min);

// estimate_tempo of the curve whose tempo_autocorr (with the same fps and bpm_min) is `ac`: the same
// answer, for a caller that searches one curve more than once.
std::pair<double, double> estimate_tempo_from(std::span<const float> ac, bool has_hint, double fps,
                                              double bpm_min, double bpm_max, double prior_centre,
                                              double prior_width, double hint);

}  // namespace tamrix::dsp
