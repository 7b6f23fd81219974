#pragma once
// Sections on bar boundaries where the sound changes, with loudness, level and kind.
#include "analysis/signal/onset_features.hpp"
#include "records/analysis.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::analysis {

// Frames lo ... hi - 1 of a span [a, b) on a curve of length len: never empty on a non-empty curve.
struct FrameRange {
  std::size_t lo = 0;
  std::size_t hi = 0;
};
FrameRange frame_range(double fps, double a, double b, std::size_t len);

// Loudness of one bar, mean low band, mean high band, 10 × mean broadband onset, 10 × mean kick onset.
using BarFeatures = std::array<float, 5>;
BarFeatures bar_features(const OnsetFeatures& f, double fps, double a, double b);

// Section loudness of the span [a, b) in dB: the mean of the loudness power and of the low-band
// energy, half and half in dB; -110 for an empty range.
float mean_db(const OnsetFeatures& f, double fps, double a, double b);

// Level 1 ... 5 of a loudness relative to the song's reference.
std::uint8_t level_of_db(float db);

// Index of the section holding t (start <= t < end); 0 when none does.
std::size_t section_index(std::span<const Section> sections, double t);

// Fewer bar starts than this give the song one section.
inline constexpr std::size_t kMinBarStartsForSections = 4;

// The single section of a song with fewer than 4 bar starts: [0, duration), level 3, verse.
Section whole_song_section(double duration);

// The sections of the song, cut at downbeats; the whole-song section with fewer than 4 downbeats.
std::vector<Section> find_sections(std::span<const Beat> beats, const OnsetFeatures& f, double fps,
                                   double duration);

}  // namespace tamrix::analysis
