#pragma once
// Test signals: mono f32 samples at a chosen rate, built by adding sounds into a buffer at
// given times. Everything is deterministic (noise comes from a seeded generator), so a test
// gets the same samples on every run.
//
//   auto x = signals::silence(4.0, 44100);
//   signals::add_kick(x, 44100, 1.0);
//   signals::add_drums(x, 44100, signals::beat_times({{120, 8}}, 0.5));
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace tamrix::signals {

using Samples = std::vector<float>;

// Seconds of silence: round(seconds x rate) zeros.
Samples silence(double seconds, std::uint32_t rate);

// Sounds added into out from time t (seconds); parts before 0 or past the end are cut off.
// Each sound starts at t (its attack is at t).

// A kick drum: a sine sweeping from 150 Hz down to 50 Hz, decaying over about 0.4 s.
void add_kick(Samples& out, std::uint32_t rate, double t, float gain = 0.9f);
// A snare drum: a noise burst with a 185 Hz tone, about 0.25 s.
void add_snare(Samples& out, std::uint32_t rate, double t, float gain = 0.6f, std::uint32_t seed = 1);
// A closed hi-hat: noise high-passed above 7 kHz, about 0.08 s.
void add_hat(Samples& out, std::uint32_t rate, double t, float gain = 0.4f, std::uint32_t seed = 2);
// A click: a 2 ms burst of a 2 kHz sine, for click tracks.
void add_click(Samples& out, std::uint32_t rate, double t, float gain = 0.8f);
// A sine of freq Hz for the given seconds, with linear fades of fade seconds at both ends.
void add_tone(Samples& out, std::uint32_t rate, double t, double seconds, double freq, float gain,
              double fade = 0.0);
// A bass note: fundamental plus a weaker octave, 10 ms attack and 30 ms release.
void add_bass_note(Samples& out, std::uint32_t rate, double t, double seconds, double freq,
                   float gain = 0.5f);
// White noise for the given seconds, with 5 ms fades.
void add_noise_burst(Samples& out, std::uint32_t rate, double t, double seconds, float gain,
                     std::uint32_t seed = 3);

// A tempo map: each step plays `beats` beats at `bpm`, the steps one after the other.
struct TempoStep {
  double bpm = 120.0;
  int beats = 0;
};

// The times of every beat of the steps, the first at start.
std::vector<double> beat_times(std::span<const TempoStep> steps, double start = 0.0);
std::vector<double> beat_times(std::initializer_list<TempoStep> steps, double start = 0.0);

// Which drums play in each bar; beats count from 0 within the bar.
struct DrumPattern {
  int beats_per_bar = 4;
  std::vector<int> kick_beats = {0, 2};
  std::vector<int> snare_beats = {1, 3};
  int hats_per_beat = 2;  // 0: no hats
  float kick_gain = 0.9f;
  float snare_gain = 0.6f;
  float hat_gain = 0.3f;
};

// The pattern played on the given beats (the first beat starts a bar). Hats between beats are
// spaced evenly; after the last beat they keep the last beat period.
void add_drums(Samples& out, std::uint32_t rate, std::span<const double> beats,
               const DrumPattern& pattern = {});

// A click at each time.
void add_clicks(Samples& out, std::uint32_t rate, std::span<const double> times, float gain = 0.8f);

// A small song for benchmarks and end-to-end tests: drums at bpm, a bass line on the beats,
// and a quiet noise bed, slightly different in the two channels.
struct StereoSong {
  Samples left;
  Samples right;
  std::uint32_t rate = 0;
};
StereoSong demo_song(double seconds, std::uint32_t rate, double bpm = 124.0);

// A 16-bit PCM WAV file of one or more channels of equal length (interleaved), clipped to
// [-1, 1]. An empty channel list gives a valid file without samples.
std::vector<std::uint8_t> wav_pcm16(std::span<const Samples> channels, std::uint32_t rate);

}  // namespace tamrix::signals
