// Times the analysis front end on a generated 4-minute 44.1 kHz stereo song: decoding (WAV,
// and MP3 when the ffmpeg tool is installed), downmix, band spectrogram, percussive part,
// onset features, tempo onset and waveform overview, with the peak memory.
//
// Targets on one core: the front end under 0.6 s for the 4 minutes; peak memory under 4x the
// decoded samples.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/signal/onset_features.hpp"
#include "analysis/signal/percussive.hpp"
#include "analysis/signal/spectrogram.hpp"
#include "analysis/signal/tempo_onset.hpp"
#include "analysis/signal/wave.hpp"
#include "decode/decode.hpp"
#include "signals/signals.hpp"
#include "platform/process_stats.hpp"

namespace {

using namespace tamrix;
using Clock = std::chrono::steady_clock;

// At 44100 Hz, 240 s is 10,584,000 samples per channel, about 40.4 MiB of floats, or 80.7 MiB for
// stereo.
constexpr double kSongSeconds = 240.0;
constexpr std::uint32_t kRate = 44100;
constexpr int kRuns = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of this thread: less disturbed than wall time when the machine is busy.
double thread_cpu_seconds() {
  timespec t{};
  // This clock counts the calling thread only, so work handed to other threads would not appear in
  // it.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double peak_rss_mib() {
  rusage usage{};
  // ru_maxrss is a high-water mark: it does not fall when memory is freed, which is why main
  // resets it before the front end.
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

double current_rss_mib() {
  return static_cast<double>(tamrix::platform::resident_bytes().value_or(0)) / (1024.0 * 1024.0);
}

// Lets the peak-RSS figure start again from the current size (Linux: clear_refs 5).
bool reset_peak_rss() { return tamrix::platform::reset_peak_resident(); }

std::string load_average() {
  std::istringstream in(tamrix::platform::load_average_line());
  std::string one, five;
  in >> one >> five;
  // The stream is good only if both words were read; an empty or shorter line gives "unknown".
  return in ? one + " (1 min), " + five + " (5 min)" : std::string("unknown");
}

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// All values are seconds. cpu stays out of total() because it measures the same work a second
// time, with another clock.
struct StageTimes {
  double downmix = 0, spectrogram = 0, percussive = 0, features = 0, tempo_onset = 0, wave = 0;
  double cpu = 0;  // thread CPU time of the whole pass
  double total() const { return downmix + spectrogram + percussive + features + tempo_onset + wave; }
};

// One pass of the front end over the stereo song, as the analysis runs it after decoding.
StageTimes front_end(const signals::StereoSong& song, std::size_t& checksum) {
  StageTimes t;
  const double cpu_start = thread_cpu_seconds();
  auto start = Clock::now();
  std::vector<float> mono(song.left.size());
  // Averages the channels: 0.5 and 0.25 give 0.375. Starting from 0.0f makes two negative zeros
  // come out as plus zero. The loop runs over the left channel's length, so the right one must be
  // at least as long.
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (0.0f + song.left[i] + song.right[i]) * 0.5f;
  t.downmix = seconds_since(start);

  start = Clock::now();
  // Computed once and then used by the percussive, feature and waveform stages, so its cost is
  // counted in this stage alone.
  const dsp::BandSpectrogram spec = analysis::song_spectrogram(mono, song.rate);
  t.spectrogram = seconds_since(start);

  start = Clock::now();
  const std::vector<float> perc = analysis::percussive(spec);
  t.percussive = seconds_since(start);

  start = Clock::now();
  const analysis::OnsetFeatures features =
      analysis::onset_features(spec, perc, mono, analysis::frame_hop(song.rate));
  t.features = seconds_since(start);

  start = Clock::now();
  const std::vector<float> onset = analysis::tempo_onset(features);
  t.tempo_onset = seconds_since(start);

  start = Clock::now();
  const Wave wave = analysis::wave_overview(mono, song.rate, &spec);
  t.wave = seconds_since(start);
  t.cpu = thread_cpu_seconds() - cpu_start;

  // Adds up result sizes, which main turns into the exit status, so the passes have a visible
  // effect. It comes after the timers have been read.
  checksum += spec.frames + onset.size() + wave.peak.size() + wave.low.size();
  return t;
}

std::optional<std::vector<std::uint8_t>> encode_mp3(const std::vector<std::uint8_t>& wav) {
  // The shell's "command -v" exits with a non-zero status when the tool is not found; its output
  // is discarded.
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return std::nullopt;
  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps two benchmarks running at the same time from sharing files.
  const auto stem = "tamrix-bench-" + std::to_string(getpid());
  const auto wav_path = dir / (stem + ".wav");
  const auto mp3_path = dir / (stem + ".mp3");
  {
    // The inner scope closes the stream, and so flushes it, before ffmpeg opens the file.
    std::ofstream out(wav_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  const std::string command =
      "ffmpeg -loglevel error -y -i '" + wav_path.string() + "' -b:a 192k '" + mp3_path.string() + "'";
  std::optional<std::vector<std::uint8_t>> result;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(mp3_path, std::ios::binary);
    result.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The MP3 may not exist if ffmpeg failed. The error_code overloads do not throw, so clean-up
  // cannot end the benchmark.
  std::error_code ignored;
  std::filesystem::remove(wav_path, ignored);
  std::filesystem::remove(mp3_path, ignored);
  return result;
}

void time_decode(const char* label, const std::vector<std::uint8_t>& bytes, const char* hint) {
  const auto start = Clock::now();
  auto decoded = decode::decode_bytes(bytes, std::string_view(hint));
  // Read before the result is examined, so printing is not part of the measured time. A failed
  // decode is reported and the benchmark goes on.
  const double took = seconds_since(start);
  if (!decoded) {
    std::printf("decode %-4s failed: %s\n", label, decoded.error().c_str());
    return;
  }
  std::printf("decode %-4s %8.3f s  (%zu samples at %u Hz, %.1f MiB in)\n", label, took,
              decoded->samples.size(), decoded->rate, mib(bytes.size()));
}

}  // namespace

int main() {
  std::printf("generating a %.0f s %u Hz stereo song...\n", kSongSeconds, kRate);
  signals::StereoSong song = signals::demo_song(kSongSeconds, kRate);
  const std::size_t stereo_bytes = (song.left.size() + song.right.size()) * sizeof(float);
  const std::size_t mono_bytes = song.left.size() * sizeof(float);

  {
    // Copies both channels. The enclosing block frees these copies along with the WAV and MP3
    // bytes before the front end's memory is measured.
    const std::vector<signals::Samples> channels = {song.left, song.right};
    const std::vector<std::uint8_t> wav = signals::wav_pcm16(channels, kRate);
    time_decode("wav", wav, "wav");
    if (auto mp3 = encode_mp3(wav)) {
      time_decode("mp3", *mp3, "mp3");
    } else {
      std::printf("decode mp3  skipped (no ffmpeg tool to encode it)\n");
    }
  }

  // Measure the front end's own peak: from here the process holds the stereo song only.
  const double before_mib = peak_rss_mib();
  // The order matters: the set-up's peak is read just above, since the reset loses it, and the
  // reset comes before the first pass so that the pass sets the new peak.
  const bool reset = reset_peak_rss();
  const double start_rss_mib = current_rss_mib();
  std::size_t checksum = 0;
  StageTimes first = front_end(song, checksum);
  // Read right after the first pass, so the figure covers one pass and not what the later ones may
  // add.
  const double front_end_peak_mib = peak_rss_mib();
  StageTimes best = first;
  // Starts at 1 because the first pass already counts as a run: kRuns of 3 means two more.
  for (int run = 1; run < kRuns; ++run) {
    const StageTimes t = front_end(song, checksum);
    // The whole record is replaced, so the "best" column comes from one single pass and its stages
    // add up to its total.
    if (t.total() < best.total()) best = t;
  }

  std::printf("\nfront end (first run / best of %d), seconds:\n", kRuns);
  const auto row = [](const char* name, double a, double b) {
    std::printf("  %-13s %8.3f %8.3f\n", name, a, b);
  };
  row("downmix", first.downmix, best.downmix);
  row("spectrogram", first.spectrogram, best.spectrogram);
  row("percussive", first.percussive, best.percussive);
  row("features", first.features, best.features);
  row("tempo onset", first.tempo_onset, best.tempo_onset);
  row("waveform", first.wave, best.wave);
  row("total", first.total(), best.total());
  row("cpu time", first.cpu, best.cpu);
  // For example, a best total of 0.48 s gives a ratio of 0.0020 and 500 x real time.
  std::printf(
      "  ratio to the song's length: %.4f (best), %.1f x faster than real time; target total < 0.6 s: %s\n",
      best.total() / kSongSeconds, kSongSeconds / best.total(), best.total() < 0.6 ? "met" : "MISSED");
  std::printf("  load average while running: %s\n", load_average().c_str());

  std::printf("\nmemory:\n");
  std::printf("  decoded samples: stereo %.1f MiB, mono %.1f MiB\n", mib(stereo_bytes), mib(mono_bytes));
  // Without the reset the peak would still include the set-up, so no verdict against the target is
  // printed.
  if (reset) {
    std::printf(
        "  peak RSS during the front end (holding the stereo song): %.1f MiB = %.2f x the stereo samples; "
        "target < 4x: %s\n",
        front_end_peak_mib, front_end_peak_mib / mib(stereo_bytes),
        front_end_peak_mib < 4.0 * mib(stereo_bytes) ? "met" : "MISSED");
    // The stereo song was already resident at the start and is subtracted, while the mono buffer
    // made inside front_end is counted.
    std::printf(
        "  of which the front end's own working memory (peak minus %.1f MiB at its start): %.1f MiB = %.2f x "
        "the mono samples\n",
        start_rss_mib, front_end_peak_mib - start_rss_mib,
        (front_end_peak_mib - start_rss_mib) / mib(mono_bytes));
  } else {
    std::printf("  (could not reset the peak counter; the figure includes the set-up)\n");
  }
  std::printf("  peak RSS of the set-up (song generation, WAV and MP3 copies, decoding): %.1f MiB\n",
              before_mib);
  // A sum of zero means that every result came out empty, which is reported as failure.
  return checksum == 0 ? 1 : 0;
}
