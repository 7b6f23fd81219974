#pragma once
// Test fixtures for the decoder: a temporary folder, WAV writing, the ffmpeg
// command-line tool for encoding, and comparisons of decoded against known signals.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::decode::test {

namespace fs = std::filesystem;

using test_support::TempDir;
using test_support::write_file;
inline std::vector<std::uint8_t> read_file(const fs::path& path) { return test_support::read_bytes(path); }

inline void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}
inline void put_tag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

enum class WavSamples { s16, f32 };

// A canonical RIFF/WAVE file of the given channels (all the same length).
// `declared_frames`, when set, is written into the data chunk's size in place of the real one.
inline std::vector<std::uint8_t> wav_bytes(const std::vector<std::vector<float>>& channels,
                                           std::uint32_t rate, WavSamples kind,
                                           std::uint64_t declared_frames = 0) {
  const std::uint32_t ch = static_cast<std::uint32_t>(channels.size());
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  const std::uint32_t width = kind == WavSamples::s16 ? 2 : 4;
  const std::uint64_t data_size = (declared_frames ? declared_frames : frames) * ch * width;
  std::vector<std::uint8_t> out;
  out.reserve(44 + frames * ch * width);
  put_tag(out, "RIFF");
  put_u32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(36 + data_size, 0xFFFFFFFFu)));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, kind == WavSamples::s16 ? 1 : 3);
  put_u16(out, ch);
  put_u32(out, rate);
  put_u32(out, rate * ch * width);
  put_u16(out, ch * width);
  put_u16(out, width * 8);
  put_tag(out, "data");
  put_u32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(data_size, 0xFFFFFFFFu)));
  for (std::size_t f = 0; f < frames; ++f) {
    for (const auto& c : channels) {
      if (kind == WavSamples::s16) {
        const long q = std::lround(std::clamp(c[f], -1.0f, 1.0f) * 32767.0f);
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)));
      } else {
        std::uint32_t bits;
        std::memcpy(&bits, &c[f], 4);
        put_u32(out, bits);
      }
    }
  }
  return out;
}

// A sum of sines under a slow swell (so no two stretches of it look alike and a
// shift is found unambiguously), with 10 ms fades at both ends (so lossy codecs
// see no edge clicks).
inline std::vector<float> tone(std::size_t frames, std::uint32_t rate,
                               std::initializer_list<std::pair<double, double>> partials) {
  std::vector<float> out(frames);
  const double fade = 0.010 * rate;
  for (std::size_t i = 0; i < frames; ++i) {
    double v = 0;
    for (auto [hz, amp] : partials)
      v += amp * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    v *= 0.7 + 0.3 * std::sin(2 * std::numbers::pi * 1.3 * static_cast<double>(i) / rate);
    const double edge = std::min<double>(static_cast<double>(i), static_cast<double>(frames - 1 - i));
    if (edge < fade) v *= edge / fade;
    out[i] = static_cast<float>(v);
  }
  return out;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
  return out + "'";
}

// Runs the ffmpeg tool quietly; true on success.
inline bool ffmpeg(const std::string& args) {
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " </dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The encoders the installed ffmpeg tool offers (read once).
inline bool ffmpeg_has_encoder(const std::string& name) {
  static const std::set<std::string> encoders = [] {
    std::set<std::string> names;
    FILE* p = ::popen("ffmpeg -hide_banner -encoders 2>/dev/null", "r");
    if (!p) return names;
    char line[512];
    bool listing = false;
    while (std::fgets(line, sizeof line, p)) {
      std::string s = line;
      if (s.find("------") != std::string::npos) {
        listing = true;
        continue;
      }
      if (!listing) continue;
      char flags[16], encoder[128];
      if (std::sscanf(line, " %15s %127s", flags, encoder) == 2) names.insert(encoder);
    }
    ::pclose(p);
    return names;
  }();
  return encoders.contains(name);
}

// How far `decoded` is from `reference`, at the best lag within ±max_lag
// (decoded[i + lag] against reference[i]).
struct Match {
  long lag = 0;
  double rel_rms = 1e9;  // rms of the difference over rms of the reference
  double max_abs = 1e9;  // largest difference at that lag
};

inline Match at_lag(const std::vector<float>& decoded, const std::vector<float>& reference, long lag,
                    std::size_t from = 0, std::size_t to = SIZE_MAX) {
  double err = 0, ref = 0, worst = 0;
  std::size_t n = 0;
  to = std::min(to, reference.size());
  for (std::size_t i = from; i < to; ++i) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(decoded.size())) continue;
    const double d = static_cast<double>(decoded[j]) - reference[i];
    err += d * d;
    ref += static_cast<double>(reference[i]) * reference[i];
    worst = std::max(worst, std::abs(d));
    ++n;
  }
  if (n == 0 || ref == 0) return {};
  return {lag, std::sqrt(err / ref), worst};
}

// The lag is searched on a window in the middle of the reference, then judged on all of it.
inline Match compare(const std::vector<float>& decoded, const std::vector<float>& reference, long max_lag) {
  const std::size_t mid = reference.size() / 2;
  const std::size_t from = mid > 1024 ? mid - 1024 : 0;
  Match best;
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    const Match m = at_lag(decoded, reference, lag, from, from + 2048);
    if (m.rel_rms < best.rel_rms) best = m;
  }
  return at_lag(decoded, reference, best.lag);
}

// The sample rate of the generated test audio.
inline constexpr std::uint32_t kRate = 44'100;

// Every text a failed decode may give.
inline bool is_known_error(const std::string& text) {
  for (std::string_view p :
       {"unsupported audio format: ", "unsupported codec: ", "read error: ", "decode error: "})
    if (text.starts_with(p) && text.size() > p.size()) return true;
  return text == "no audio track" || text == "too many decode errors" || text == "empty audio" ||
         text == "audio too long" || text == "out of memory";
}

}  // namespace tamrix::decode::test
