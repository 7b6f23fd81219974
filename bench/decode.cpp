// Decode benchmark: a generated 4-minute 44.1 kHz stereo song, as WAV and as MP3
// (encoded with the ffmpeg tool), decoded from memory on one core.
// Prints the decode time, its ratio to the song's length and the peak memory
// (ru_maxrss) against the size of the decoded samples.
//
// Then the limits: a 58-byte WAV declaring a 2 GB tag must fail at once, and an
// hour of 48 kHz stereo in every common format must still decode whole under the
// cap on FFmpeg's single allocations (kMaxLibraryAllocation). `--no-hour` skips
// the hour-long files (they take minutes to encode and gigabytes of disk).
//
// Each measurement runs in a child process of its own, so that its peak memory
// is not the generator's or another measurement's.
#include "decode/decode.hpp"

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using tamrix::decode::decode_bytes;
using tamrix::decode::decode_stereo_bytes;
using tamrix::decode::ext_hint;

namespace {

constexpr std::uint32_t kRate = 44'100;
constexpr double kSeconds = 240.0;
constexpr std::size_t kFrames = static_cast<std::size_t>(kSeconds * kRate);
constexpr int kRuns = 5;

// Runs `work` in a child process and waits for it; false when the child failed.
bool in_child(const std::function<int()>& work) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int rc = work();
    std::fflush(stdout);
    ::_exit(rc);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void put16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  out.write(b, 2);
}
void put32(std::ofstream& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Something song-like at 120 BPM for the encoder: a kick on every beat, a snare
// on 2 and 4, hats in eighths, a bass line and a chord pad that moves every bar.
int write_song(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  const std::uint32_t data = static_cast<std::uint32_t>(kFrames * 4);
  out.write("RIFF", 4);
  put32(out, 36 + data);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);
  put16(out, 2);
  put32(out, kRate);
  put32(out, kRate * 4);
  put16(out, 4);
  put16(out, 16);
  out.write("data", 4);
  put32(out, data);

  std::uint32_t noise = 12345;
  const auto white = [&] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
  };
  const double beat = 0.5, two_pi = 2 * std::numbers::pi;
  const double roots[4] = {110.0, 87.31, 130.81, 98.0};
  std::vector<char> chunk;
  chunk.reserve(4 * 4096);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double in_beat = std::fmod(t, beat);
    const int beat_no = static_cast<int>(t / beat);
    const double root = roots[(beat_no / 4) % 4];
    const double kick =
        0.6 * std::exp(-in_beat * 18) * std::sin(two_pi * (50 + 60 * std::exp(-in_beat * 30)) * in_beat);
    const double snare = (beat_no % 2 == 1) ? 0.3 * std::exp(-in_beat * 25) * white() : 0.0;
    const double in_eighth = std::fmod(t, beat / 2);
    const double hat = 0.08 * std::exp(-in_eighth * 80) * white();
    const double bass = 0.2 * std::sin(two_pi * root / 2 * t);
    const double pad = 0.06 * (std::sin(two_pi * root * 2 * t) + std::sin(two_pi * root * 2.5 * t) +
                               std::sin(two_pi * root * 3 * t));
    const double l = kick + snare + hat * 0.7 + bass + pad;
    const double r = kick + snare * 0.8 + hat + bass + pad * 0.9;
    for (double v : {l, r}) {
      const auto q = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
      chunk.push_back(static_cast<char>(q & 0xFF));
      chunk.push_back(static_cast<char>((q >> 8) & 0xFF));
    }
    if (chunk.size() >= 4 * 4096) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  return out ? 0 : 1;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

void pin_to_one_core() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      ::sched_setaffinity(0, sizeof set, &set);
      return;
    }
  }
}

// One measurement: the first decode takes the file's bytes as they were read
// (so the peak is input + decoder + samples), the later ones time the call.
int measure(const fs::path& path, bool stereo) {
  pin_to_one_core();
  const auto hint = ext_hint(path.filename().string());
  const long base_kib = max_rss_kib();
  auto bytes = read_file(path);
  const double file_mib = static_cast<double>(bytes.size()) / (1 << 20);

  std::vector<double> times;
  std::size_t values = 0;
  long peak_kib = 0;
  for (int run = 0; run < kRuns; ++run) {
    if (run > 0) bytes = read_file(path);
    const auto start = std::chrono::steady_clock::now();
    std::size_t got = 0;
    if (stereo) {
      auto r = decode_stereo_bytes(std::move(bytes), hint);
      if (!r) {
        std::printf("%s: %s\n", path.filename().c_str(), r.error().c_str());
        return 1;
      }
      got = r->left.size() + r->right.size();
    } else {
      auto r = decode_bytes(std::move(bytes), hint);
      if (!r) {
        std::printf("%s: %s\n", path.filename().c_str(), r.error().c_str());
        return 1;
      }
      got = r->samples.size();
    }
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    values = got;
    if (run == 0) peak_kib = max_rss_kib();
  }
  std::sort(times.begin(), times.end());
  const double samples_mib = static_cast<double>(values) * sizeof(float) / (1 << 20);
  const double peak_mib = static_cast<double>(peak_kib) / 1024;
  const double added_mib = static_cast<double>(peak_kib - base_kib) / 1024;
  std::printf(
      "%-6s %-6s file %7.1f MiB  best %7.3f s  median %7.3f s  (%.5f of the song's length, %5.0fx real "
      "time)\n",
      path.extension().c_str() + 1, stereo ? "stereo" : "mono", file_mib, times.front(),
      times[times.size() / 2], times.front() / kSeconds, kSeconds / times.front());
  std::printf(
      "              peak RSS %7.1f MiB (%.1f MiB over the %.1f MiB at start)  decoded samples %7.1f MiB  "
      "peak / samples %.2f\n",
      peak_mib, added_mib, static_cast<double>(base_kib) / 1024, samples_mib, added_mib / samples_mib);
  return 0;
}

}  // namespace

// A stereo WAV of 58 bytes: a format chunk, then a LIST/INFO chunk whose one tag
// declares 0x7FFF0000 bytes (just under 2 GiB) where the file holds two.
int measure_huge_tag() {
  static constexpr char kBytes[] =
      "RIFF\x32\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x80\xbb\0\0\0\xee\x02\0\x04\0\x10\0"
      "LIST\xf0\xff\xff\xffINFOINAM\0\0\xff\x7f"
      "ab";
  std::vector<std::uint8_t> bytes(kBytes, kBytes + sizeof kBytes - 1);
  if (bytes.size() != 58) return 1;
  const long base_kib = max_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  auto r = decode_bytes(std::move(bytes), "wav");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("58-byte WAV declaring a 2 GB tag: %s after %.3f s, peak RSS %.1f MiB over the start\n",
              r ? "decoded (wrong)" : ("\"" + r.error() + "\"").c_str(), seconds,
              static_cast<double>(max_rss_kib() - base_kib) / 1024);
  return r ? 1 : 0;
}

constexpr std::uint32_t kHourRate = 48'000;
constexpr std::uint64_t kHourFrames = std::uint64_t{3'600} * kHourRate;

struct HourFormat {
  const char* file;
  const char* args;
};

// Independent noise on both channels: the largest packets a lossless coder makes.
const HourFormat kHourFormats[] = {
    {"s16.wav", "-c:a pcm_s16le"},
    {"s24.wav", "-c:a pcm_s24le"},
    {"s32.wav", "-c:a pcm_s32le"},
    {"f32.wav", "-c:a pcm_f32le"},
    {"hour.flac", "-c:a flac"},
    {"hour.mp3", "-c:a libmp3lame -b:a 320k"},
    {"aac.m4a", "-c:a aac -b:a 256k"},
    {"alac.m4a", "-c:a alac"},
    {"vorbis.ogg", "-c:a libvorbis -q:a 6"},
};

bool encode_hour(const fs::path& path, const char* args) {
  const std::string cmd =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -filter_complex "
      "'anoisesrc=d=3600:r=48000:a=0.3:seed=1[l];anoisesrc=d=3600:r=48000:a=0.3:seed=2[r];"
      "[l][r]amerge=inputs=2' " +
      std::string{args} + " '" + path.string() + "' </dev/null";
  return std::system(cmd.c_str()) == 0;
}

// Decodes one hour-long file; fails unless the whole hour (within 0.1 s) comes back.
int measure_hour(const fs::path& path) {
  auto bytes = read_file(path);
  const double file_mib = static_cast<double>(bytes.size()) / (1 << 20);
  const long base_kib = max_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  auto r = decode_stereo_bytes(std::move(bytes), ext_hint(path.filename().string()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::printf("  %-10s file %7.1f MiB  failed: %s\n", path.filename().c_str(), file_mib, r.error().c_str());
    return 1;
  }
  const std::uint64_t frames = r->left.size();
  const bool whole = r->rate == kHourRate && frames + kHourRate / 10 >= kHourFrames &&
                     frames <= kHourFrames + kHourRate / 10;
  std::printf("  %-10s file %7.1f MiB  %llu frames at %u Hz%s  %6.1f s  peak RSS %7.1f MiB over the start\n",
              path.filename().c_str(), file_mib, static_cast<unsigned long long>(frames), r->rate,
              whole ? "" : " (NOT the whole hour)", seconds,
              static_cast<double>(max_rss_kib() - base_kib) / 1024);
  return whole ? 0 : 1;
}

bool check_hour_long_files(const fs::path& dir) {
  std::printf("an hour of 48 kHz stereo per format, decoded under the %zu MiB allocation cap:\n",
              tamrix::decode::kMaxLibraryAllocation >> 20);
  bool ok = true;
  for (const auto& format : kHourFormats) {
    const fs::path path = dir / format.file;
    if (!encode_hour(path, format.args)) {
      std::printf("  %-10s could not be encoded\n", format.file);
      ok = false;
      continue;
    }
    ok = in_child([&] { return measure_hour(path); }) && ok;
    std::error_code ec;
    fs::remove(path, ec);  // one file at a time on disk
  }
  return ok;
}

int main(int argc, char** argv) {
  const bool hour = !(argc > 1 && std::string_view{argv[1]} == "--no-hour");
  std::string tmp = (fs::temp_directory_path() / "tamrix-bench-decode-XXXXXX").string();
  if (!::mkdtemp(tmp.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmp;
  const fs::path wav = dir / "song.wav", mp3 = dir / "song.mp3";

  std::printf("generating a %.0f s %u Hz stereo song in %s\n", kSeconds, kRate, dir.c_str());
  bool ok = in_child([&] { return write_song(wav); });
  if (ok) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + wav.string() +
                            "' -c:a libmp3lame -b:a 192k '" + mp3.string() + "' </dev/null";
    ok = std::system(cmd.c_str()) == 0;
  }
  if (ok) {
    std::printf("decode_bytes (mono) and decode_stereo_bytes, %d runs each, one core:\n", kRuns);
    for (const auto& path : {mp3, wav})
      for (bool stereo : {false, true}) ok = in_child([&] { return measure(path, stereo); }) && ok;
  }
  ok = in_child(measure_huge_tag) && ok;
  if (hour) ok = check_hour_long_files(dir) && ok;
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok) std::printf("benchmark failed\n");
  std::printf(
      "target: a 4-minute MP3 decodes in under 0.5 s on one core; the 58-byte WAV fails in well under a "
      "second\n");
  return ok ? 0 : 1;
}
