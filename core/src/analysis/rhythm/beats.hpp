#pragma once
// Beat tracking over the tempo onset curve, strict grid fitting per tempo span, and small
// operations on beat lists.
#include "records/analysis.hpp"
#include "analysis/rhythm/tempo.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tamrix::analysis {

// One weighted onset time of the grid evidence.
struct GridOnset {
  double t = 0.0;  // seconds
  double weight = 0.0;
};

// A strict grid: line k at phase + k × period.
struct GridFit {
  double phase = 0.0;   // seconds
  double period = 0.0;  // seconds
  double residualMs = 0.0;
  double hitFraction = 0.0;
  // Median distance from the beats to their nearest grid lines, in periods (0 to 0.5): how far the
  // grid would move the beats it replaces.
  double beatOffset = 0.0;
};

// The result of the beat stage.
struct BeatTrack {
  std::vector<double> beats;  // seconds, strictly increasing, in [0, duration)
  std::vector<TempoSeg> tempo;
};

// Dynamic-programming beat tracker following the onset curve at each frame's span period;
// beat times in seconds.
std::vector<double> track_beats(std::span<const float> tempo_onset, std::span<const TempoSpan> spans,
                                double fps);

// Strong kicks (moved onto a coinciding onset) and strong onsets as weighted grid evidence, by time.
std::vector<GridOnset> grid_onsets(std::span<const Hit> kicks, std::span<const Hit> onsets);

struct MusicBounds {
  double start = 0.0;
  double end = 0.0;
};

// Where the music starts and ends: the first and last music frames of the loudness curve,
// the start moved onto the first onset hit near it.
MusicBounds music_bounds(std::span<const float> loud_db, std::span<const Hit> onsets, double fps,
                         double duration);

// Fits one phase and period to the onsets near the beats of a span; none when the evidence is too thin.
std::optional<GridFit> fit_grid(std::span<const double> beats, std::span<const GridOnset> onsets, double bpm);

// A fit is used as the span's grid when its residual is below 4 ms, more than 40 % of the beats match
// and its lines lie on the beats (a median offset of at most an eighth of a period). Without the last
// test, off-beat notes that pass as kicks could pull a grid onto the off-beat of beats that were right.
bool grid_accepted(const std::optional<GridFit>& fit);

// The beat stage: tracked beats, a grid per span where it fits, boundaries moved between gridded
// spans, and one tempo segment per span.
BeatTrack beat_stage(std::span<const float> tempo_onset, std::span<const TempoSpan> spans, double fps,
                     double duration, std::span<const Hit> kicks, std::span<const Hit> onsets,
                     std::span<const float> loud_db);

// Median spacing of successive beats, at least 0.1 s; 0.5 s with fewer than two beats.
double median_interval(std::span<const Beat> beats);

// x moved onto the nearer neighbouring beat or the half-beat between them when one lies within 45 ms.
double snap_to_grid(std::span<const Beat> beats, double x);

// The times of the beats that start a bar.
std::vector<double> downbeat_times(std::span<const Beat> beats);

// A beat position rounded to the nearest sixteenth note: the beat it then lies on and its sixteenth
// of the bar, 4 (n - 1) + q on beat n of the bar with q = 0 ... 3.
struct BarSixteenth {
  std::size_t beat = 0;
  std::int64_t slot = 0;
};

// None when b is not finite or its beat is not one of `beats`.
std::optional<BarSixteenth> bar_sixteenth(double b, std::span<const Beat> beats);

// A time's position counted in beats: 0 on the first beat, extrapolated outside the list.
double beat_position(double t, std::span<const double> beats);

}  // namespace tamrix::analysis
