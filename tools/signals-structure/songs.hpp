#pragma once
// Song-shaped test signals: a list of parts, each a number of bars with its own instruments and
// gain, played one after the other on a steady beat. The true bar starts and part starts are
// returned beside the samples, so tests can compare what the analysis finds with what was made.
#include "signals/signals.hpp"

#include <cstdint>
#include <vector>

namespace tamrix::signals {

// A crash cymbal: bright noise decaying over about a second and a half.
void add_crash(Samples& out, std::uint32_t rate, double t, float gain = 0.5f, std::uint32_t seed = 7);

// A hand clap: three short band-limited noise bursts about 10 ms apart, then a short tail.
void add_clap(Samples& out, std::uint32_t rate, double t, float gain = 0.6f, std::uint32_t seed = 5);

struct SongPart {
  int bars = 4;
  float gain = 1.0f;          // scales every sound of the part
  bool kick = true;           // on every beat
  bool snare = false;         // on beats 2 and 4 (1 and 3 from 0)
  bool clap = false;          // instead of the snare, on the same beats
  bool hats = true;           // eighth notes
  bool bass = false;          // a bass note on every beat
  bool pad = false;           // a sustained chord, changing every bar
  int roll_bars = 0;          // the last bars of the part play sixteenth-note snares
  bool rising_noise = false;  // noise getting louder and brighter over the part
  bool fill = false;          // the last two beats of the part's last bar hold a snare fill
  int gap_beats = 0;          // the last beats of the part are silent
  bool crash = false;         // a cymbal crash on the part's first downbeat
};

struct Song {
  Samples samples;
  std::uint32_t rate = 0;
  double bpm = 0.0;
  int beats_per_bar = 4;
  std::vector<double> beats;        // every beat time
  std::vector<double> bar_starts;   // the downbeat times
  std::vector<double> part_starts;  // the first downbeat of each part
  double duration = 0.0;
};

// The parts played one after the other, the first downbeat at `start`, with `tail` seconds of
// silence after the last bar.
Song make_song(const std::vector<SongPart>& parts, double bpm, std::uint32_t rate, double start = 0.0,
               double tail = 0.5, int beats_per_bar = 4);

}  // namespace tamrix::signals
