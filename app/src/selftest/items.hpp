#pragma once
// The self-test's items and the inputs they make, one function each, in report order.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decode.hpp"
#include "records/analysis.hpp"
#include "selftest/selftest.hpp"

namespace tamrix::selftest {

// ---- Inputs ----

inline constexpr std::uint32_t track_rate = 44'100;
inline constexpr std::size_t track_samples = 1'323'000;  // 30 s
inline constexpr std::size_t track_beats = 61;           // 128 BPM from 0.5 s

// The 30 s test song: a kick on every beat, a noise burst on every odd beat, as a 16-bit mono
// WAV file in memory, with the beat times it was made from.
struct TestTrack {
  std::vector<std::uint8_t> wav;
  std::vector<double> beats;
};
TestTrack make_test_track();

// The 32-bit linear congruential generator of the test signals.
struct Lcg {
  std::uint32_t state;
  // Steps the state and gives (state >> 8) / 2^24, in [0, 1).
  double next();
};

inline constexpr std::size_t music_samples = 352'800;  // 8 s at 44,100 Hz, 16 beats at 120 BPM

// The 8 s test music of the stems item: the three separate tracks at 44,100 Hz.
struct TestMusic {
  std::vector<float> kick;
  std::vector<float> bass;
  std::vector<float> hat;
  // The sample-wise sum of the three.
  std::vector<float> mix() const;
};
TestMusic make_test_music();

// The sample Resolume composition: one layer "FX" with two "Strobe" effects and one clip, one
// column "DROP", one composition effect "Bloom".
std::string sample_composition_text();

// ---- Measures ----

// The largest distance (seconds) from a reference time to the nearest beat, each capped at 1.0;
// 1.0 without beats.
double worst_beat_error(std::span<const double> reference, std::span<const Beat> beats);

// sum(x y) / max(sqrt(sum(x x) sum(y y)), 1e-12) over the common length; 0 when either is empty.
double match(std::span<const float> x, std::span<const float> y);

// printf-style formatting into a string.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text between double quotes, with its special characters escaped.
std::string quoted_text(std::string_view text);

// ---- Items ----

// "decode": decodes a copy of the WAV bytes; the audio is left in `audio` on success.
ItemResult decode_item(const std::vector<std::uint8_t>& wav, std::optional<decode::MonoAudio>& audio);
// "analysis": analyses the decoded audio and compares it with the reference beats.
ItemResult analysis_item(const std::optional<decode::MonoAudio>& audio, std::span<const double> reference,
                         std::optional<Analysis>& analysis);
// "pad rules": counts the presses of five rules over the analysis.
ItemResult pad_rules_item(const std::optional<Analysis>& analysis, std::size_t reference_beats);
// "show clock": feeds a show clock jittery reports and one jump.
ItemResult show_clock_item();
// "file write": two atomic writes and a read-back in a fresh folder under `temp`.
ItemResult file_write_item(const std::filesystem::path& temp);
// "osc out": one message through the program's OSC sender to a local socket.
ItemResult osc_out_item();
// "link socket": the link's hello from a link socket to a local socket.
ItemResult link_socket_item();
// "timer": how far 2 ms sleeps overshoot at the firing loop's thread class.
ItemResult timer_item();
// "midi": the MIDI destinations, for information.
std::string midi_item();
// "resolume json": reads the sample composition.
ItemResult resolume_json_item();
// "stems (AI)": splits the test music with the separation model.
ItemResult stems_item();

}  // namespace tamrix::selftest
