// Stems benchmark. First the stems job's stages for a generated 4-minute stereo song at 48 kHz,
// stored as MP3 (WAV when the ffmpeg tool is missing), as the job runs them: decode with the
// resampling to 44.1 kHz beside it, the separation's windows (the network and the work around it), the four
// sources to 22.05 kHz, the drum split, and the stems file (its bytes and the durable write). The song is
// split twice on the same loaded model, as two songs one after another: the second shows what a
// song costs once the workers' run states exist. Beside each split: the network's own time (the
// time spent inside its runs, summed over the windows, and that sum over the worker count, its
// share of the wall time), and everything else against it (target: at most a tenth); the same in
// processor seconds (every thread's), which a busy machine disturbs less. The resident memory
// before the first song, and after the songs with the run states kept, once they are freed,
// and once the freed memory is handed back, as the job does when it has been idle.
//
// The model is the one given with --model, else the one the program would load (TAMRIX_MODEL
// first), else the repository's small test network (fast: the ratio then says little).
//
// Then the work around the network on its own: the song's windows run through a network that
// answers at once with silence, on the job's workers, and one window's spectrogram and inverse on
// one thread. Then the resampler and the drum split on their own, on 1 worker and on N, with a
// check that every worker count gives the same bytes.
//
//   bench-stems [--model PATH] [--threads N] [--seconds S] [--songs K]
//
// Without --threads the split spreads as the job's does (stem_spread); --threads N runs N windows
// at once sharing N cores (one thread per run, more for the windows of a last, partial round).
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "decode/decode.hpp"
#include "platform/memory.hpp"
#include "signals/signals.hpp"
#include "stemjob/job.hpp"
#include "stemjob/model.hpp"
#include "stemjob/model_path.hpp"
#include "stems/drum_split.hpp"
#include "stems/resample.hpp"
#include "stems/separate.hpp"
#include "stems/stems_format.hpp"
#include "platform/process_stats.hpp"

namespace {

using namespace tamrix;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t kSongRate = 48'000;

template <class Fn>
double seconds_of(Fn&& fn) {
  const auto start = SteadyClock::now();
  fn();
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

bool same(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Processor seconds of the whole process so far, every thread's.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Minor page faults of the whole process so far: pages the system handed to it on first touch.
long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The process's resident memory.
double resident_mib() {
  return static_cast<double>(tamrix::platform::resident_bytes().value_or(0)) / (1024.0 * 1024.0);
}

std::string load_average() {
  std::istringstream in(tamrix::platform::load_average_line());
  std::string a, b, c;
  if (!(in >> a >> b >> c)) return "unknown";
  return a + " " + b + " " + c;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct NetworkRun {
  double wall = 0.0;
  double cpu = 0.0;  // the running thread's processor time
  unsigned threads = 1;
  SteadyClock::time_point start, end;
  std::thread::id thread;
};

// The network with the time of every run kept: the windows' times in the order they ended.
class TimedNetwork final : public stemjob::Network {
 public:
  explicit TimedNetwork(std::shared_ptr<const stemjob::Network> inner) : inner_(std::move(inner)) {}

  std::expected<std::vector<std::span<const float>>, std::string> run(std::span<const float> wave,
                                                                      std::span<const float> spectrogram,
                                                                      unsigned threads) const override {
    const auto start = SteadyClock::now();
    const double cpu0 = thread_cpu_seconds();
    auto out = inner_->run(wave, spectrogram, threads);
    const double cpu = thread_cpu_seconds() - cpu0;
    const double took = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::lock_guard hold(lock_);
    runs_.push_back(
        {took, cpu, threads, start,
         start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(took)),
         std::this_thread::get_id()});
    return out;
  }

  void release_run_states() const override { inner_->release_run_states(); }
  std::size_t run_states() const override { return inner_->run_states(); }

  std::vector<NetworkRun> take() const {
    std::lock_guard hold(lock_);
    return std::exchange(runs_, {});
  }

 private:
  std::shared_ptr<const stemjob::Network> inner_;
  mutable std::mutex lock_;
  mutable std::vector<NetworkRun> runs_;
};

// The song as the job finds it: a file's bytes with the name that gives the decoder its hint.
struct SongFile {
  std::vector<std::uint8_t> bytes;
  std::string name;
};

SongFile song_file(const signals::StereoSong& song, const fs::path& dir) {
  const signals::Samples channels[2] = {song.left, song.right};
  const std::vector<std::uint8_t> wav = signals::wav_pcm16(channels, song.rate);
  const fs::path wav_path = dir / "song.wav";
  const fs::path mp3_path = dir / "song.mp3";
  {
    std::ofstream out(wav_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  // The paths are this bench's own temporary folder: nothing outside goes into the command.
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + wav_path.string() +
                          "' -codec:a libmp3lame -b:a 320k '" + mp3_path.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) == 0 && fs::exists(mp3_path)) return {read_bytes(mp3_path), "song.mp3"};
  return {wav, "song.wav"};
}

struct SongRun {
  double decode = 0.0;
  stemjob::SplitTimes split;
  double file = 0.0;
  double file_bytes = 0.0;  // of which making the file's bytes (the rest is the durable write)
  double total = 0.0;
  double cpu = 0.0;                 // processor seconds of the whole song, every thread's
  SteadyClock::time_point start;    // of the song
  long faults = 0;                  // minor page faults of the split
  std::vector<NetworkRun> network;  // each window's run
  std::vector<std::uint8_t> stems;
  bool ok = false;
};

SongRun run_song(const SongFile& song, const stemjob::StemModel& model, const TimedNetwork& timed,
                 const stems::SeparationSpread& spread, const fs::path& dir) {
  SongRun run;
  std::atomic<bool> cancel{false};
  const auto start = SteadyClock::now();
  run.start = start;
  const double cpu0 = process_cpu_seconds();
  std::expected<decode::StereoAudio, std::string> audio;
  run.decode = seconds_of([&] {
    audio = stemjob::decode_at_separation_rate(song.bytes, decode::ext_hint(song.name), spread.cores);
  });
  if (!audio) {
    std::printf("decode: %s\n", audio.error().c_str());
    return run;
  }
  const long faults0 = minor_faults();
  auto tracks = stemjob::split_song(model, *audio, spread, {}, cancel, &run.split);
  run.faults = minor_faults() - faults0;
  run.network = timed.take();
  if (!tracks) {
    std::printf("split: %s\n", tracks.error().c_str());
    return run;
  }
  run.file_bytes = seconds_of([&] {
    std::vector<stems::StemTrack> named;
    for (std::size_t i = 0; i < stemjob::kStemNames.size(); ++i)
      named.push_back({std::string(stemjob::kStemNames[i]), (*tracks)[i]});
    run.stems = stems::stems_bytes(stemjob::kStemsRate, named, spread.cores);
  });
  run.file = run.file_bytes + seconds_of([&] {
               if (auto written = stemjob::write_stems_file(dir / "song.stm", run.stems); !written)
                 std::printf("file: %s\n", written.error().c_str());
             });
  run.total = std::chrono::duration<double>(SteadyClock::now() - start).count();
  run.cpu = process_cpu_seconds() - cpu0;
  run.ok = true;
  return run;
}

void print_song(std::size_t k, const SongRun& r, const stems::SeparationSpread& spread) {
  // The workers that ran: as many as the song's rounds take (fewer than the spread's where
  // fewer workers on more threads each end sooner).
  const std::size_t workers = stems::separation_rounds(spread, r.network.size()).workers;
  double network = 0.0, network_cpu = 0.0;
  std::vector<double> sorted;
  for (const NetworkRun& n : r.network) {
    network += n.wall;
    network_cpu += n.cpu;
    sorted.push_back(n.wall);
  }
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
  const double slowest = sorted.empty() ? 0.0 : sorted.back();
  const double first = r.network.empty() ? 0.0 : r.network.front().wall;
  const double windows = static_cast<double>(r.network.size());
  const double share =
      network / std::max<double>(std::min<double>(static_cast<double>(workers), windows), 1.0);
  const double rest = r.total - share;
  const double rest_cpu = r.cpu - network_cpu;
  std::printf(
      "song %zu: total %.2f s | decode and resample to 44.1 kHz %.2f  resample %.2f (in %.2f, out %.2f)  "
      "windows %.2f  "
      "drum split %.2f  file %.2f (bytes %.2f)\n",
      k + 1, r.total, r.decode, r.split.resample_in + r.split.resample_out, r.split.resample_in,
      r.split.resample_out, r.split.windows, r.split.drum_split, r.file, r.file_bytes);
  std::printf(
      "        network: %zu windows, %.2f s in all (first to end %.3f s, median %.3f s, slowest %.3f s), "
      "%.2f s of wall time on %zu workers\n",
      r.network.size(), network, first, median, slowest, share, workers);
  std::map<unsigned, std::size_t> by_threads;
  for (const NetworkRun& n : r.network) ++by_threads[n.threads];
  std::printf("        windows by threads per run:");
  for (const auto& [threads, windows_run] : by_threads) std::printf(" %zu on %u", windows_run, threads);
  std::printf("\n");
  // When the workers' runs began and ended, from the song's start: how far apart the workers
  // finish (the idle workers at the end), and the work around the network between one worker's
  // runs (a window's inverse and blending, then the next window's spectrogram).
  if (!r.network.empty()) {
    const auto at = [&](SteadyClock::time_point t) {
      return std::chrono::duration<double>(t - r.start).count();
    };
    std::map<std::thread::id, std::vector<const NetworkRun*>> by_worker;
    for (const NetworkRun& n : r.network) by_worker[n.thread].push_back(&n);
    double first_start = at(r.network.front().start);
    std::vector<double> last_ends, gaps;
    for (auto& [id, runs] : by_worker) {
      std::sort(runs.begin(), runs.end(),
                [](const NetworkRun* a, const NetworkRun* b) { return a->start < b->start; });
      first_start = std::min(first_start, at(runs.front()->start));
      last_ends.push_back(at(runs.back()->end));
      for (std::size_t j = 1; j < runs.size(); ++j)
        gaps.push_back(std::chrono::duration<double>(runs[j]->start - runs[j - 1]->end).count());
    }
    std::sort(last_ends.begin(), last_ends.end());
    std::sort(gaps.begin(), gaps.end());
    const double split_end = r.decode + r.split.resample_in + r.split.windows;
    double idle = 0.0;
    for (const double end : last_ends) idle += last_ends.back() - end;
    std::printf(
        "        from the song's start: first run at %.2f s; the workers' last runs end from %.2f to %.2f s "
        "(%.2f s apart, %.2f s idle per worker on average); the windows end at %.2f s\n",
        first_start, last_ends.front(), last_ends.back(), last_ends.back() - last_ends.front(),
        idle / static_cast<double>(last_ends.size()), split_end);
    std::printf("        minor page faults of the split: %ld (%.0f per window)\n", r.faults,
                static_cast<double>(r.faults) / windows);
    if (!gaps.empty())
      std::printf("        between one worker's runs: median %.3f s, longest %.3f s (%zu gaps)\n",
                  gaps[gaps.size() / 2], gaps.back(), gaps.size());
  }
  std::printf("        everything but the network: %.2f s = %.3f x the network's time (target at most 0.1)\n",
              rest, share > 0.0 ? rest / share : 0.0);
  std::printf(
      "        processor time: %.2f s in all, network %.2f s, everything else %.2f s = %.3f x the "
      "network's\n",
      r.cpu, network_cpu, rest_cpu, network_cpu > 0.0 ? rest_cpu / network_cpu : 0.0);
  // A run's processor time is that of the thread that called it: the network's own threads of a
  // run on more than one are not in it.
  if (by_threads.size() > 1 || (!by_threads.empty() && by_threads.begin()->first > 1))
    std::printf(
        "        (runs on more than one thread: the network's other threads count as everything else)\n");
}

void job_stages(const stemjob::StemModel& loaded, const stems::SeparationSpread& spread, double seconds,
                std::size_t songs) {
  const unsigned workers = spread.workers;
  char pattern[] = "/tmp/tamrix-bench-stems-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::printf("no temporary folder\n");
    return;
  }
  const fs::path dir = pattern;
  const signals::StereoSong song = signals::demo_song(seconds, kSongRate);
  const SongFile file = song_file(song, dir);
  std::printf("%.0f s stereo song at %u Hz as %s (%.1f MB), %u workers on %u cores\n", seconds, kSongRate,
              file.name.c_str(), static_cast<double>(file.bytes.size()) / 1e6, workers, spread.cores);

  const double before = resident_mib();  // the model loaded and the song made, no run state yet
  auto timed = std::make_shared<const TimedNetwork>(loaded.network);
  const stemjob::StemModel model{loaded.spectro, timed};
  std::vector<std::uint8_t> first;
  bool identical = true;
  for (std::size_t k = 0; k < songs; ++k) {
    const SongRun r = run_song(file, model, *timed, spread, dir);
    if (!r.ok) break;
    print_song(k, r, spread);
    if (k == 0)
      first = r.stems;
    else
      identical = identical && first == r.stems;
  }
  if (songs > 1) std::printf("same stems file every time: %s\n", identical ? "yes" : "NO");
  // A digest of the file (FNV-1a, 64 bits), to compare the stems of two builds on one machine:
  // the network's sums depend on its thread count, so other machines give other bytes.
  if (!first.empty()) {
    std::uint64_t digest = 14695981039346656037ull;
    for (const std::uint8_t byte : first) digest = (digest ^ byte) * 1099511628211ull;
    std::printf("stems file: %zu bytes, digest %016llx\n", first.size(),
                static_cast<unsigned long long>(digest));
  }

  // What the job gives back once it has been idle: the run states freed, then their pages
  // handed back to the system (the program keeps freed memory otherwise).
  const std::size_t states = timed->run_states();
  const double kept = resident_mib();
  timed->release_run_states();
  const double freed = resident_mib();
  platform::return_freed_memory();
  std::printf(
      "resident before the first song: %.0f MiB; with %zu run states kept: %.0f MiB; states freed: %.0f MiB; "
      "memory handed back: %.0f MiB\n",
      before, states, kept, freed, resident_mib());
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A network that answers every window at once with silence: what is left of a separation's
// windows is the work around the network (the spectrogram, its inverse, the blending).
class SilentNetwork final : public stemjob::Network {
 public:
  SilentNetwork() : spectral_(stemjob::kSpectralOutputValues), time_(stemjob::kTimeOutputValues) {}

  std::expected<std::vector<std::span<const float>>, std::string> run(std::span<const float>,
                                                                      std::span<const float>,
                                                                      unsigned) const override {
    return std::vector<std::span<const float>>{spectral_, time_};
  }
  void release_run_states() const override {}
  std::size_t run_states() const override { return 0; }

 private:
  std::vector<float> spectral_;
  std::vector<float> time_;
};

void around_the_network(const stemjob::StemModel& loaded, const stems::SeparationSpread& spread,
                        double seconds) {
  const stemjob::StemModel silent{loaded.spectro, std::make_shared<const SilentNetwork>()};
  const signals::StereoSong song = signals::demo_song(seconds, stemjob::kSeparationRate);
  std::atomic<bool> cancel{false};
  const auto windows = stems::segment_count(std::min(song.left.size(), song.right.size()));
  // Best of a few separations: the figure is short, and a busy machine disturbs single ones.
  constexpr int kSeparations = 3;
  double took = 0.0;
  long faults = 0;
  for (int k = 0; k < kSeparations; ++k) {
    const long faults0 = minor_faults();
    const double one = seconds_of([&] {
      (void)stems::separate(song.left, song.right, spread, stemjob::model_callable(silent), {}, cancel);
    });
    const long made = minor_faults() - faults0;
    if (k == 0 || one < took) {
      took = one;
      faults = made;
    }
  }
  std::printf(
      "\nthe work around the network: %zu windows of a %.0f s song at 44.1 kHz, the network answering "
      "at once, on %u workers, best of %d: %.2f s (%.3f s per window and worker), %.0f minor page faults per "
      "window\n",
      windows, seconds, spread.workers, kSeparations, took,
      took * std::min<double>(spread.workers, static_cast<double>(windows)) /
          std::max<double>(static_cast<double>(windows), 1.0),
      static_cast<double>(faults) / std::max<double>(static_cast<double>(windows), 1.0));
  const std::span<const float> left(song.left.data(), stems::kSegmentSamples);
  const std::span<const float> right(song.right.data(), stems::kSegmentSamples);
  constexpr int kRounds = 5;
  std::vector<float> spec;
  const double spec_took = seconds_of([&] {
    for (int k = 0; k < kRounds; ++k) spec = *loaded.spectro->spec_cac(left, right);
  });
  std::vector<float> target(stems::kSegmentSamples);
  const double inverse_took = seconds_of([&] {
    for (int k = 0; k < kRounds; ++k)
      for (std::size_t c = 0; c < 2 * stems::kSources; ++c)
        (void)loaded.spectro->ispec_add(std::span<const float>(spec).subspan(0, stems::kSpecBlock),
                                        std::span<const float>(spec).subspan(stems::kSpecBlock), target);
  });
  const double run_took = seconds_of([&] {
    for (int k = 0; k < kRounds; ++k) (void)stemjob::run_model(silent, left, right, 1);
  });
  std::printf(
      "  one window on one thread: spectrogram %.3f s, its inverse for the %zu source channels %.3f s, "
      "the whole run around the network %.3f s\n",
      spec_took / kRounds, 2 * stems::kSources, inverse_took / kRounds, run_took / kRounds);
}

bool drums_and_resampling(std::size_t threads, double seconds) {
  constexpr std::uint32_t kDrumRate = 22'050;
  signals::Samples drums = signals::silence(seconds, kDrumRate);
  signals::add_drums(drums, kDrumRate, signals::beat_times({{124.0, static_cast<int>(seconds * 124 / 60)}}));
  std::printf("\ndrum split of %.0f s at %u Hz\n", seconds, kDrumRate);
  stems::DrumTracks reference;
  bool identical = true;
  for (const std::size_t n : {std::size_t{1}, threads}) {
    stems::DrumTracks out;
    const double took = seconds_of([&] { out = stems::split_drums(drums, kDrumRate, n); });
    std::printf("  %2zu worker(s): %7.2f s  (%.4f s per minute of audio)\n", n, took, took / (seconds / 60));
    if (reference.kick.empty()) {
      reference = std::move(out);
    } else {
      identical = identical && same(reference.kick, out.kick) && same(reference.snare, out.snare) &&
                  same(reference.hat, out.hat);
    }
  }

  const signals::StereoSong song = signals::demo_song(seconds, kSongRate);
  std::printf(
      "resampling a %.0f s stereo song, both channels (48 kHz -> 44.1 kHz), then four sources "
      "(44.1 kHz -> 22.05 kHz)\n",
      seconds);
  std::vector<std::vector<float>> up_reference, down_reference;
  for (const std::size_t n : {std::size_t{1}, threads}) {
    const std::span<const float> channels[2] = {song.left, song.right};
    std::vector<std::vector<float>> up, down;
    const double t_up = seconds_of([&] { up = *stems::resample_all(channels, kSongRate, 44'100, n); });
    const std::span<const float> sources[4] = {up[0], up[1], up[0], up[1]};
    const double t_down = seconds_of([&] { down = *stems::resample_all(sources, 44'100, 22'050, n); });
    std::printf("  %2zu worker(s): up %6.2f s, down %6.2f s\n", n, t_up, t_down);
    if (up_reference.empty()) {
      up_reference = std::move(up);
      down_reference = std::move(down);
    } else {
      for (std::size_t c = 0; c < up.size(); ++c) identical = identical && same(up_reference[c], up[c]);
      for (std::size_t c = 0; c < down.size(); ++c) identical = identical && same(down_reference[c], down[c]);
    }
  }
  std::printf("  same bytes on every worker count: %s\n", identical ? "yes" : "NO");
  return identical;
}

}  // namespace

int main(int argc, char** argv) {
  platform::keep_freed_memory_for_reuse();  // as the program does at its start
  stemjob::use_program_threads();           // the workers run on the program's threads
  std::optional<fs::path> model_file;
  unsigned threads = 0;
  double seconds = 240.0;
  std::size_t songs = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--model") model_file = argv[i + 1];
    if (flag == "--threads") threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    if (flag == "--seconds") seconds = std::strtod(argv[i + 1], nullptr);
    if (flag == "--songs") songs = std::strtoul(argv[i + 1], nullptr, 10);
  }
  if (!model_file) model_file = stemjob::model_path();
#ifdef TAMRIX_TEST_MODELS
  if (!model_file) model_file = fs::path(TAMRIX_TEST_MODELS) / "hybrid.onnx";
#endif
  if (!model_file) {
    std::fprintf(stderr, "no model file: set TAMRIX_MODEL or pass --model\n");
    return 2;
  }
  // --threads N: N windows at once sharing N cores; else the job's own spread.
  const stems::SeparationSpread spread =
      threads == 0 ? stemjob::stem_spread() : stems::SeparationSpread{threads, threads};
  std::printf("load average at the start: %s\n", load_average().c_str());

  std::expected<stemjob::StemModel, std::string> model;
  const double load = seconds_of([&] { model = stemjob::load_model(*model_file); });
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  std::printf("model %s loaded in %.2f s\n", model_file->string().c_str(), load);
  job_stages(*model, spread, seconds, songs);
  around_the_network(*model, spread, seconds);
  const bool identical = drums_and_resampling(spread.cores, seconds);
  std::printf("load average at the end: %s\n", load_average().c_str());
  return identical ? 0 : 1;
}
