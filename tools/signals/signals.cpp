/*
 * Synthesises drums, tones and noise, lays out beat times, and packs channels as WAV bytes. The
 * sound makers add to an existing buffer through for_span, which clips them to its bounds, so
 * callers create the buffer with silence first and may overlap sounds freely. Randomness comes
 * from explicit seeds, so results are repeatable. The mix is not limited while it is built;
 * samples are clamped only when wav_pcm16 writes them.
 */
#include "signals/signals.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrix::signals {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// xorshift32: small, fast and the same everywhere.
class Noise {
 public:
  // Xorshift would stay at zero forever, so seed 0 is swapped for a non-zero constant.
  explicit Noise(std::uint32_t seed) : state_(seed == 0 ? 0x9e3779b9u : seed) {}
  double next() {  // uniform in [-1, 1)
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  std::uint32_t state_;
};

// Calls add(i, tau) for every sample index i of [t, t + seconds) inside out, tau the time since t.
template <typename F>
void for_span(Samples& out, std::uint32_t rate, double t, double seconds, F&& add) {
  // Written as a negated comparison so that a NaN length is rejected too.
  if (rate == 0 || !(seconds > 0.0)) return;
  const double r = rate;
  // Rounds up to the first sample at or after t. The tau passed on is measured from the exact t,
  // so an onset between two samples keeps its sub-sample position.
  const auto first = static_cast<std::int64_t>(std::ceil(t * r));
  const auto count = static_cast<std::int64_t>(std::ceil(seconds * r));
  const auto size = static_cast<std::int64_t>(out.size());
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t i = first + k;
    // A sound starting before the buffer is skipped up to index 0 and then joins with its true
    // tau, so its envelope is already partly decayed.
    if (i < 0) continue;
    if (i >= size) break;
    add(static_cast<std::size_t>(i), static_cast<double>(i) / r - t);
  }
}

// RBJ high-pass biquad.
struct HighPass {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  HighPass(double cutoff, double rate) {
    const double w = kTwoPi * cutoff / rate;
    constexpr double kQ = 1.0 / std::numbers::sqrt2;  // Butterworth
    const double alpha = std::sin(w) / (2.0 * kQ);
    const double cw = std::cos(w);
    // Every coefficient is divided by a0, so the difference equation below needs no scaling of y.
    const double a0 = 1.0 + alpha;
    b0 = (1.0 + cw) / 2.0 / a0;
    b1 = -(1.0 + cw) / a0;
    b2 = (1.0 + cw) / 2.0 / a0;
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
  }
  double operator()(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Trapezoid envelope: with seconds 0.5 and fade 0.02, tau 0.49 gives 0.01 / 0.02 = 0.5. A sound
// shorter than two fades never reaches full level.
double fades(double tau, double seconds, double fade) {
  if (!(fade > 0.0)) return 1.0;
  // The lower clamp matters because for_span rounds its count up, so the last tau can lie slightly
  // past seconds.
  return std::clamp(std::min(tau, seconds - tau) / fade, 0.0, 1.0);
}

}  // namespace

// Rounds to the nearest whole sample; a zero, negative or NaN length gives an empty buffer.
Samples silence(double seconds, std::uint32_t rate) {
  if (!(seconds > 0.0)) return {};
  return Samples(static_cast<std::size_t>(std::llround(seconds * rate)), 0.0f);
}

void add_kick(Samples& out, std::uint32_t rate, double t, float gain) {
  double phase = 0.0;
  for_span(out, rate, t, 0.4, [&](std::size_t i, double tau) {
    // The pitch falls from 150 Hz towards 50 Hz and is about 87 Hz after 30 ms.
    const double freq = 50.0 + 100.0 * std::exp(-tau / 0.03);
    out[i] += static_cast<float>(gain * std::exp(-tau / 0.12) * std::sin(phase));
    // The phase is summed step by step because the frequency changes; multiplying the current
    // frequency by tau would give the wrong pitch during the sweep. This relies on for_span
    // visiting samples in order.
    phase += kTwoPi * freq / rate;
  });
}

void add_snare(Samples& out, std::uint32_t rate, double t, float gain, std::uint32_t seed) {
  Noise noise(seed);
  for_span(out, rate, t, 0.25, [&](std::size_t i, double tau) {
    // A fixed 185 Hz tone gives the drum its body and dies away sooner than the noise on top.
    const double body = 0.5 * std::exp(-tau / 0.05) * std::sin(kTwoPi * 185.0 * tau);
    const double rattle = 0.7 * std::exp(-tau / 0.07) * noise.next();
    out[i] += static_cast<float>(gain * (body + rattle));
  });
}

void add_hat(Samples& out, std::uint32_t rate, double t, float gain, std::uint32_t seed) {
  // for_span checks the rate too, but the filters below divide by it before that.
  if (rate == 0) return;
  Noise noise(seed);
  // Keeps the cutoff under half the sample rate: at 8000 Hz it becomes 3600 Hz.
  const double cutoff = std::min(7000.0, 0.45 * rate);
  HighPass first(cutoff, rate), second(cutoff, rate);
  for_span(out, rate, t, 0.08, [&](std::size_t i, double tau) {
    const double v = second(first(noise.next()));
    out[i] += static_cast<float>(gain * std::exp(-tau / 0.02) * v);
  });
}

void add_click(Samples& out, std::uint32_t rate, double t, float gain) {
  // Two milliseconds at 2000 Hz are four full cycles, so the click ends near zero without an
  // envelope.
  for_span(out, rate, t, 0.002, [&](std::size_t i, double tau) {
    out[i] += static_cast<float>(gain * std::sin(kTwoPi * 2000.0 * tau));
  });
}

void add_tone(Samples& out, std::uint32_t rate, double t, double seconds, double freq, float gain,
              double fade) {
  for_span(out, rate, t, seconds, [&](std::size_t i, double tau) {
    out[i] += static_cast<float>(gain * fades(tau, seconds, fade) * std::sin(kTwoPi * freq * tau));
  });
}

void add_bass_note(Samples& out, std::uint32_t rate, double t, double seconds, double freq, float gain) {
  for_span(out, rate, t, seconds, [&](std::size_t i, double tau) {
    const double attack = std::min(tau / 0.01, 1.0);
    // Reaches zero at the note's end, so the note stops without a click.
    const double release = std::clamp((seconds - tau) / 0.03, 0.0, 1.0);
    const double v = std::sin(kTwoPi * freq * tau) + 0.3 * std::sin(kTwoPi * 2.0 * freq * tau);
    // Dividing by 1.3, the sum of the two partials' amplitudes, keeps the peak within gain.
    out[i] += static_cast<float>(gain * attack * release * v / 1.3);
  });
}

void add_noise_burst(Samples& out, std::uint32_t rate, double t, double seconds, float gain,
                     std::uint32_t seed) {
  Noise noise(seed);
  for_span(out, rate, t, seconds, [&](std::size_t i, double tau) {
    out[i] += static_cast<float>(gain * fades(tau, seconds, 0.005) * noise.next());
  });
}

std::vector<double> beat_times(std::span<const TempoStep> steps, double start) {
  std::vector<double> times;
  double t = start;
  for (const TempoStep& step : steps) {
    // A step without a positive tempo adds neither beats nor time.
    if (!(step.bpm > 0.0)) continue;
    const double period = 60.0 / step.bpm;
    for (int b = 0; b < step.beats; ++b) {
      times.push_back(t);
      // Time carries over between steps, so {120 bpm, 2 beats} then {60 bpm, 2 beats} from 0 gives
      // 0, 0.5, 1 and 2.
      t += period;
    }
  }
  return times;
}

std::vector<double> beat_times(std::initializer_list<TempoStep> steps, double start) {
  return beat_times(std::span<const TempoStep>(steps.begin(), steps.size()), start);
}

void add_drums(Samples& out, std::uint32_t rate, std::span<const double> beats, const DrumPattern& pattern) {
  // At least 1, since the beat index is taken modulo this value.
  const int per_bar = std::max(pattern.beats_per_bar, 1);
  auto plays = [](const std::vector<int>& list, int beat) {
    return std::find(list.begin(), list.end(), beat) != list.end();
  };
  std::uint32_t seed = 11;
  for (std::size_t k = 0; k < beats.size(); ++k) {
    const double t = beats[k];
    const int in_bar = static_cast<int>(k % static_cast<std::size_t>(per_bar));
    if (plays(pattern.kick_beats, in_bar)) add_kick(out, rate, t, pattern.kick_gain);
    if (plays(pattern.snare_beats, in_bar)) add_snare(out, rate, t, pattern.snare_gain, seed++);
    if (pattern.hats_per_beat > 0) {
      // Hats divide the gap to the next beat; the last beat reuses the gap before it. A lone beat
      // has no gap, so it gets a single hat.
      double period = 0.0;
      if (k + 1 < beats.size())
        period = beats[k + 1] - t;
      else if (k > 0)
        period = t - beats[k - 1];
      for (int h = 0; h < pattern.hats_per_beat; ++h) {
        if (h > 0 && !(period > 0.0)) break;
        add_hat(out, rate, t + period * h / pattern.hats_per_beat, pattern.hat_gain, seed++);
      }
    }
  }
}

void add_clicks(Samples& out, std::uint32_t rate, std::span<const double> times, float gain) {
  for (double t : times) add_click(out, rate, t, gain);
}

StereoSong demo_song(double seconds, std::uint32_t rate, double bpm) {
  StereoSong song;
  song.rate = rate;
  Samples mono = silence(seconds, rate);
  const double period = 60.0 / bpm;
  // Truncates, so an unfinished last beat gets no drums or bass.
  const int beats = static_cast<int>(seconds / period);
  const std::vector<double> times = beat_times({{bpm, beats}}, 0.0);
  add_drums(mono, rate, times);
  // A four-note bass line, one note per beat.
  constexpr double kBassLine[] = {55.0, 55.0, 65.41, 73.42};
  for (std::size_t k = 0; k < times.size(); ++k) {
    add_bass_note(mono, rate, times[k], period * 0.9, kBassLine[k % 4], 0.35f);
  }
  // Copy before the move below, which empties mono. Drums and bass are thus identical in both
  // channels.
  song.left = mono;
  song.right = std::move(mono);
  // A quiet noise bed, different in each channel.
  add_noise_burst(song.left, rate, 0.0, seconds, 0.02f, 101);
  add_noise_burst(song.right, rate, 0.0, seconds, 0.02f, 202);
  return song;
}

// Writes a 44-byte header, then the channels interleaved frame by frame. The first channel sets
// the length: longer channels are cut and shorter ones padded with zeros.
std::vector<std::uint8_t> wav_pcm16(std::span<const Samples> channels, std::uint32_t rate) {
  const std::size_t count = channels.size();
  const std::size_t frames = count == 0 ? 0 : channels[0].size();
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(frames) * count * 2;
  std::vector<std::uint8_t> out;
  out.reserve(44 + data_bytes);
  auto u32 = [&](std::uint32_t v) {
    // Lowest byte first, as WAV requires, whatever the host's byte order.
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto tag = [&](const char* s) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(s[b]));
  };
  const auto block = static_cast<std::uint16_t>(count * 2);
  tag("RIFF");
  // The size excludes the tag and this field, hence 36 rather than 44: 1000 stereo frames give
  // 4036.
  u32(static_cast<std::uint32_t>(36 + data_bytes));
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(static_cast<std::uint16_t>(count));
  u32(rate);
  // Bytes per second: 48000 Hz stereo gives 48000 * 4 = 192000.
  u32(rate * block);
  u16(block);
  u16(16);
  tag("data");
  u32(static_cast<std::uint32_t>(data_bytes));
  for (std::size_t i = 0; i < frames; ++i) {
    for (const Samples& channel : channels) {
      const float v = i < channel.size() ? std::clamp(channel[i], -1.0f, 1.0f) : 0.0f;
      // Scaling by 32767 keeps both signs symmetric, so -1.0 becomes -32767. The unsigned cast
      // keeps the two's complement bits for u16.
      u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0f))));
    }
  }
  return out;
}

}  // namespace tamrix::signals
