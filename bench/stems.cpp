// Stems benchmark: the drum split of a generated 4-minute drums track at 22.05 kHz (on 1 worker
// and on the given number, default 3), and the resampling of a generated 4-minute stereo song
// from 48 kHz to 44.1 kHz and from 44.1 kHz to 22.05 kHz, channel by channel as the stems job
// does it. Prints the wall time of each and its ratio to the audio's length, and checks that the
// drum split gave the same bytes on every worker count.
//
//   bench-stems [--threads N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "signals/signals.hpp"
#include "stems/drum_split.hpp"
#include "stems/resample.hpp"

namespace {

constexpr double kSeconds = 240.0;
constexpr std::uint32_t kDrumRate = 22'050;

template <class Fn>
double seconds_of(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool same(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t threads = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--threads") threads = std::strtoul(argv[i + 1], nullptr, 10);
  }
  using namespace tamrix;

  signals::Samples drums = signals::silence(kSeconds, kDrumRate);
  signals::add_drums(drums, kDrumRate, signals::beat_times({{124.0, static_cast<int>(kSeconds * 124 / 60)}}));
  std::printf("drum split of %.0f s at %u Hz\n", kSeconds, kDrumRate);
  stems::DrumTracks reference;
  bool identical = true;
  for (const std::size_t n : {std::size_t{1}, threads}) {
    stems::DrumTracks out;
    const double took = seconds_of([&] { out = stems::split_drums(drums, kDrumRate, n); });
    std::printf("  %2zu worker(s): %7.2f s  (%.4f s per minute of audio)\n", n, took, took / (kSeconds / 60));
    if (reference.kick.empty()) {
      reference = std::move(out);
    } else {
      identical = identical && same(reference.kick, out.kick) && same(reference.snare, out.snare) &&
                  same(reference.hat, out.hat);
    }
  }
  std::printf("  same bytes on every worker count: %s\n", identical ? "yes" : "NO");

  const signals::StereoSong song = signals::demo_song(kSeconds, 48'000);
  std::printf("resampling a %.0f s stereo song\n", kSeconds);
  std::vector<float> left44;
  std::vector<float> right44;
  const double up = seconds_of([&] {
    left44 = *stems::resample(song.left, 48'000, 44'100);
    right44 = *stems::resample(song.right, 48'000, 44'100);
  });
  std::printf("  48 kHz -> 44.1 kHz, both channels: %6.2f s  (%zu samples each)\n", up, left44.size());
  std::vector<float> left22;
  std::vector<float> right22;
  const double down = seconds_of([&] {
    left22 = *stems::resample(left44, 44'100, 22'050);
    right22 = *stems::resample(right44, 44'100, 22'050);
  });
  std::printf("  44.1 kHz -> 22.05 kHz, both channels: %6.2f s  (%zu samples each)\n", down, left22.size());
  return identical ? 0 : 1;
}
