// The inputs the self-test makes fresh on every run.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <numbers>

#include "json/json.hpp"
#include "selftest/items.hpp"
#include "text/text.hpp"

namespace tamrix::selftest {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// The test song's sounds.
constexpr double first_beat = 0.5;            // seconds
// 60 / 128 = 0.46875.
constexpr double beat_seconds = 0.46875;      // 128 BPM
constexpr std::size_t kick_samples = 11'025;  // 0.25 s
constexpr std::size_t noise_samples = 6'615;  // 0.15 s
constexpr std::uint32_t track_noise_seed = 777;
// Samples are clamped to ±1 before scaling, so the peak is 30000, below the 16-bit limit of 32767.
constexpr double sample_scale = 30'000.0;

// The test music's sounds.
constexpr std::size_t music_beats = 16;
// Kick, bass and hats all end inside their own beat: the bass, for example, stops at 11025 + 9261
// = 20286 of 22050 samples.
constexpr std::size_t music_beat_samples = 22'050;  // 0.5 s
constexpr std::size_t music_kick_samples = 15'434;
constexpr std::size_t music_bass_offset = 11'025;  // the off-beat
constexpr std::size_t music_bass_samples = 9'261;
constexpr std::size_t music_hat_samples = 2'205;
constexpr std::size_t music_hat_offsets[] = {5'512, 16'537};
constexpr std::uint32_t music_noise_seed = 99;

// Lowest byte first, as WAV requires: 0x01020304 is written as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The array type accepts only four-letter literals; their terminating zero is not copied.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

// Adds `fn(t)` for t = i / rate, i in [0, count), from `start`; indices past the end are skipped.
template <class Fn>
void add_sound(std::vector<float>& track, std::size_t start, std::size_t count, Fn&& fn) {
  // `fn` runs even for indices past the end, so a noise generator advances by `count` draws
  // wherever the track stops. Values are added, which lets sounds overlap.
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / track_rate;
    const double value = fn(t);
    const std::size_t at = start + i;
    if (at < track.size()) track[at] += static_cast<float>(value);
  }
}

// Writes a 44-byte header and then two bytes per sample. The RIFF size leaves out its own tag and
// size field: 100 samples give 200 data bytes, a RIFF size of 236 and a file of 244 bytes.
std::vector<std::uint8_t> mono_wav(std::span<const float> samples) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> wav;
  wav.reserve(44 + data_bytes);
  put_tag(wav, "RIFF");
  put_u32(wav, data_bytes + 36);
  put_tag(wav, "WAVE");
  put_tag(wav, "fmt ");
  put_u32(wav, 16);
  put_u16(wav, 1);  // PCM
  put_u16(wav, 1);  // one channel
  put_u32(wav, track_rate);
  put_u32(wav, track_rate * 2);
  put_u16(wav, 2);
  put_u16(wav, 16);
  put_tag(wav, "data");
  put_u32(wav, data_bytes);
  for (float s : samples) {
    // Truncation goes toward zero, so 1.5 becomes 1 and -1.5 becomes -1. The cast to unsigned
    // keeps the two's complement bits.
    const double scaled = std::trunc(static_cast<double>(std::clamp(s, -1.0f, 1.0f)) * sample_scale);
    put_u16(wav,
            static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0))));
  }
  return wav;
}

}  // namespace

// The arguments must match the format as with printf; a std::string has to be passed as its
// c_str().
std::string formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string out = text::vprintf_text(format, args);
  va_end(args);
  return out;
}

std::string quoted_text(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// Dropping the low 8 bits of a 32-bit state leaves 24 bits, and dividing by 2^24 gives a value in
// [0, 1). From seed 99 the first draw is about 0.2744. The sequence depends only on the seed, so
// changing the number or order of draws changes all later noise.
double Lcg::next() {
  state = state * 1'664'525u + 1'013'904'223u;
  return static_cast<double>(state >> 8) / 16'777'216.0;
}

TestTrack make_test_track() {
  TestTrack track;
  std::vector<float> samples(track_samples, 0.0f);
  Lcg noise{track_noise_seed};
  for (std::size_t n = 0; n < track_beats; ++n) {
    const double time = first_beat + static_cast<double>(n) * beat_seconds;
    track.beats.push_back(time);
    // The reference beat keeps its exact time while the sound starts on the nearest sample, at
    // most half a sample away.
    const auto start = static_cast<std::size_t>(std::llround(time * track_rate));
    // The phase term makes the pitch fall from 50 + 4.8 / 0.04 = 170 Hz toward 50 Hz. The 0.8 ms
    // ramp starts the sound from zero.
    add_sound(samples, start, kick_samples, [](double t) {
      return std::min(t / 0.0008, 1.0) * std::exp(-t / 0.12) * 0.8 *
             std::sin(two_pi * (50.0 * t + 4.8 * (1.0 - std::exp(-t / 0.04))));
    });
    // Noise falls on every second beat, starting with the second. One generator serves them all,
    // so the bursts differ from each other but repeat on each run.
    if (n % 2 == 1) {
      add_sound(samples, start, noise_samples, [&noise](double t) {
        const double u = noise.next();
        return (2.0 * u - 1.0) * std::min(t / 0.0005, 1.0) * std::exp(-t / 0.05) * 0.4;
      });
    }
  }
  track.wav = mono_wav(samples);
  return track;
}

TestMusic make_test_music() {
  TestMusic music;
  music.kick.assign(music_samples, 0.0f);
  music.bass.assign(music_samples, 0.0f);
  music.hat.assign(music_samples, 0.0f);
  Lcg noise{music_noise_seed};
  for (std::size_t b = 0; b < music_beats; ++b) {
    const std::size_t s = music_beat_samples * b;
    // Same shape as the track's kick, with the pitch falling from 48 + 3.85 / 0.035 = 158 Hz
    // toward 48 Hz.
    add_sound(music.kick, s, music_kick_samples, [](double t) {
      return std::min(t / 0.001, 1.0) * std::exp(-t / 0.16) * 0.9 *
             std::sin(two_pi * (48.0 * t + 3.85 * (1.0 - std::exp(-t / 0.035))));
    });
    add_sound(music.bass, s + music_bass_offset, music_bass_samples, [](double t) {
      double partials = 0.0;
      // Seven harmonics of 55 Hz, each weighted 1/k, reach up to 385 Hz.
      for (int k = 1; k <= 7; ++k) partials += std::sin(two_pi * 55.0 * k * t) / k;
      return 0.3 * std::min(t / 0.005, 1.0) * std::exp(-t / 0.18) * partials;
    });
    for (std::size_t offset : music_hat_offsets) {
      double previous = 0.0;
      add_sound(music.hat, s + offset, music_hat_samples, [&](double t) {
        const double u = noise.next() - 0.5;
        // The difference of neighbouring draws weakens low frequencies, which gives the hat its
        // bright sound. `previous` restarts at zero for each hit, but the generator runs on.
        const double value = (u - previous) * (std::exp(-t / 0.015) * 0.25);
        previous = u;
        return value;
      });
    }
  }
  return music;
}

// Plain sum without clipping. The three stems must have equal length, as make_test_music gives
// them.
std::vector<float> TestMusic::mix() const {
  std::vector<float> sum(kick.size());
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = kick[i] + bass[i] + hat[i];
  return sum;
}

std::string sample_composition_text() {
  return R"({"layers":[{"name":{"value":"FX"},)"
         R"("clips":[{"name":{"value":"Fire"},"connected":{"value":"Connected"}}],)"
         R"("video":{"effects":[{"name":"Strobe"},{"name":"Strobe"}]}}],)"
         R"("columns":[{"name":{"value":"DROP"}}],)"
         R"("video":{"effects":[{"name":"Bloom"}]}})";
}

// Largest distance in seconds from a reference beat to its nearest found beat, capped at 1.0,
// which is also the result when none were found. References 0.5 and 0.96875 against a single beat
// at 0.5 give 0.46875. Surplus found beats do not raise the result.
double worst_beat_error(std::span<const double> reference, std::span<const Beat> beats) {
  if (beats.empty()) return 1.0;
  double worst = 0.0;
  for (double want : reference) {
    double nearest = 1.0;
    for (const Beat& beat : beats) nearest = std::min(nearest, std::abs(beat.t - want));
    worst = std::max(worst, nearest);
  }
  return worst;
}

// Cosine similarity over the common length: 1 for equal shapes at any positive gain, -1 for
// inverted ones. (1, 0) against (1, 1) gives about 0.707. The floor on the divisor makes silence
// give 0 instead of dividing by zero.
double match(std::span<const float> x, std::span<const float> y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0) return 0.0;
  double xy = 0.0;
  double xx = 0.0;
  double yy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    xy += static_cast<double>(x[i]) * y[i];
    xx += static_cast<double>(x[i]) * x[i];
    yy += static_cast<double>(y[i]) * y[i];
  }
  return xy / std::max(std::sqrt(xx * yy), 1e-12);
}

}  // namespace tamrix::selftest
