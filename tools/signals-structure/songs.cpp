/*
 * Renders songs from a list of parts and supplies two noise-based sounds, a clap and a crash.
 * make_song sizes the buffer first, then walks parts, bars and beats with one running time,
 * recording the true positions as it mixes the sounds in. The chord cycle and the noise seed run
 * on across parts, so changing an early part can alter the chords and noise of later ones.
 */
#include "signals-structure/songs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tamrix::signals {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Deterministic white noise in [-1, 1].
struct Noise {
  std::uint32_t state;
  // The multiplier spreads neighbouring seeds far apart, and the added constant keeps seed 0 from
  // giving state 0, which the xorshift steps could never leave.
  explicit Noise(std::uint32_t seed) : state(seed * 2654435761u + 12345u) {}
  double next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The divisor is half the largest 32-bit value, so the top state maps to exactly 1.0.
    return static_cast<double>(state) / 2147483647.5 - 1.0;
  }
};

// RBJ band-pass (constant peak gain), direct form I.
struct BandPass {
  // This filter's b1 coefficient is zero, so it has no field and no x1 term in the sum.
  double b0 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  BandPass(double centre, double q, double rate) {
    // The cap keeps the centre below half the sample rate: at 16000 Hz a 9000 Hz centre becomes
    // 7200 Hz.
    const double w0 = kTwoPi * std::min(centre, 0.45 * rate) / rate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    b0 = alpha / a0;
    b2 = -alpha / a0;
    a1 = -2.0 * std::cos(w0) / a0;
    a2 = (1.0 - alpha) / a0;
  }
  double operator()(double x) {
    const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    // The older sample must be shifted before the newer one overwrites it.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The four chords the pads and bass cycle through, one per bar: C, F, G, A minor.
constexpr std::array<std::array<double, 3>, 4> kChords{
    {{261.63, 329.63, 392.00}, {349.23, 440.00, 523.25}, {392.00, 493.88, 587.33}, {440.00, 523.25, 659.25}}};
// Indexed by the same bar number as kChords, so the two tables must keep the same order. The first
// three roots lie two octaves below their chord's first note, the last one three.
constexpr std::array<double, 4> kRoots{65.41, 87.31, 98.00, 55.00};

}  // namespace

void add_clap(Samples& out, std::uint32_t rate, double t, float gain, std::uint32_t seed) {
  if (rate == 0) return;
  Noise noise(seed);
  // Two filters in series cut more steeply than one; they are local, so each clap starts from
  // silence.
  BandPass first(1400.0, 0.9, rate), second(1400.0, 0.9, rate);
  const auto start = static_cast<std::int64_t>(std::llround(t * rate));
  const auto len = static_cast<std::int64_t>(0.15 * rate);
  for (std::int64_t k = 0; k < len; ++k) {
    const double tau = static_cast<double>(k) / rate;
    // Three hand slaps 11 ms apart, then the room's tail.
    double env = 0.0;
    // Slaps start at 0, 11 and 22 ms. With a 2.5 ms decay, each has dropped to about 1% when the
    // next begins, so they stay distinct.
    for (int burst = 0; burst < 3; ++burst) {
      const double d = tau - 0.011 * burst;
      if (d >= 0.0) env += (burst == 2 ? 1.0 : 0.8) * std::exp(-d / 0.0025);
    }
    if (tau > 0.022) env += 0.3 * std::exp(-(tau - 0.022) / 0.04);
    const double v = second(first(noise.next())) * 4.0 * env;
    const std::int64_t i = start + k;
    // Checked only after the noise and filters have advanced, so a clap cut off by the start of
    // the buffer keeps the same waveform in its audible part.
    if (i >= 0 && i < static_cast<std::int64_t>(out.size()))
      out[static_cast<std::size_t>(i)] += static_cast<float>(gain * v);
  }
}

void add_crash(Samples& out, std::uint32_t rate, double t, float gain, std::uint32_t seed) {
  if (rate == 0) return;
  Noise noise(seed);
  BandPass first(7000.0, 0.7, rate), second(9000.0, 0.7, rate);
  const auto start = static_cast<std::int64_t>(std::llround(t * rate));
  // With a 0.4 s decay the envelope is down to about 2% at 1.5 s, so the cut-off is hardly heard.
  const auto len = static_cast<std::int64_t>(1.5 * rate);
  for (std::int64_t k = 0; k < len; ++k) {
    const double tau = static_cast<double>(k) / rate;
    const double v = second(first(noise.next())) * 3.0 * std::exp(-tau / 0.4);
    const std::int64_t i = start + k;
    if (i >= 0 && i < static_cast<std::int64_t>(out.size()))
      out[static_cast<std::size_t>(i)] += static_cast<float>(gain * v);
  }
}

Song make_song(const std::vector<SongPart>& parts, double bpm, std::uint32_t rate, double start, double tail,
               int beats_per_bar) {
  Song song;
  song.rate = rate;
  song.bpm = bpm;
  song.beats_per_bar = beats_per_bar;
  const double period = 60.0 / bpm;
  int total_bars = 0;
  for (const SongPart& p : parts) total_bars += p.bars;
  // Eight bars of four beats at 120 bpm with a start of 0 and a tail of 0.5 give 16.5 s.
  song.duration = start + total_bars * beats_per_bar * period + tail;
  song.samples = silence(song.duration, rate);

  double t = start;
  int bar_index = 0;
  // Raised before each noise sound, so repeated hits differ while the same arguments still give
  // the same song.
  std::uint32_t seed = 11;
  for (const SongPart& part : parts) {
    song.part_starts.push_back(t);
    for (int bar = 0; bar < part.bars; ++bar, ++bar_index) {
      song.bar_starts.push_back(t);
      const auto& chord = kChords[static_cast<std::size_t>(bar_index % 4)];
      const double bar_len = beats_per_bar * period;
      if (part.pad) {
        // The pad spans the whole bar in one call, so it has to be shortened here; the per-beat
        // skip below cannot silence it. A one-beat gap in a 4-beat bar at 120 bpm leaves 1.5 s.
        const bool gap = bar == part.bars - 1 && part.gap_beats > 0;
        const double len = gap ? (beats_per_bar - part.gap_beats) * period : bar_len;
        for (double f : chord) add_tone(song.samples, rate, t, len, f, 0.07f * part.gain, 0.02);
      }
      // With 8 bars and roll_bars 2 this holds for bars 6 and 7; with 0 it never holds.
      const bool roll = bar >= part.bars - part.roll_bars;
      const bool fill = part.fill && bar == part.bars - 1;
      if (part.crash && bar == 0) add_crash(song.samples, rate, t, 0.5f * part.gain, ++seed);
      for (int beat = 0; beat < beats_per_bar; ++beat) {
        const double bt = t + beat * period;
        song.beats.push_back(bt);
        // The beat is recorded before this skip, so silent beats still count in song.beats. The
        // skip also drops rolls, fills and rising noise on those beats.
        if (bar == part.bars - 1 && beat >= beats_per_bar - part.gap_beats) continue;
        if (part.kick) add_kick(song.samples, rate, bt, 0.9f * part.gain);
        // Left out during a roll, whose first snare already falls on the beat.
        if ((part.snare || part.clap) && beat % 2 == 1 && !roll) {
          if (part.clap) {
            add_clap(song.samples, rate, bt, 0.6f * part.gain, ++seed);
          } else {
            add_snare(song.samples, rate, bt, 0.6f * part.gain, ++seed);
          }
        }
        if (part.hats) {
          add_hat(song.samples, rate, bt, 0.2f * part.gain, ++seed);
          add_hat(song.samples, rate, bt + period / 2.0, 0.15f * part.gain, ++seed);
        }
        if (part.bass) {
          add_bass_note(song.samples, rate, bt, period * 0.8, kRoots[static_cast<std::size_t>(bar_index % 4)],
                        0.45f * part.gain);
        }
        if (roll) {
          for (int s = 0; s < 4; ++s) {
            add_snare(song.samples, rate, bt + s * period / 4.0, 0.45f * part.gain, ++seed);
          }
        }
        if (part.rising_noise) {
          // Runs from 0 to just under 1: over two 4-beat bars the last beat has 7/8, which makes
          // the burst 11.5 times as loud as the first.
          const double frac = (bar * beats_per_bar + beat) / static_cast<double>(part.bars * beats_per_bar);
          add_noise_burst(song.samples, rate, bt, period,
                          0.01f * part.gain * static_cast<float>(1.0 + 12.0 * frac), ++seed);
        }
        if (fill && beat >= beats_per_bar - 2) {
          // Sixteenths off the regular snare positions.
          for (double off : {0.25, 0.5, 0.75}) {
            add_snare(song.samples, rate, bt + off * period, 0.55f * part.gain, ++seed);
          }
        }
      }
      t += bar_len;
    }
  }
  return song;
}

}  // namespace tamrix::signals
