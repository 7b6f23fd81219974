// Times the whole song analysis (`analysis::analyze`) on generated 44.1 kHz songs of 1, 4 and 16
// minutes: a 128 BPM drum and bass song in parts (quiet intro, verse, build with a snare roll and
// rising noise, drop with claps and crash, break), repeated to the length. For each length it
// reports the time of every stage (from the progress marks the analysis reports as each stage
// ends), the total, the ratio to the song's length and the peak memory, then the growth from one
// length to the next. Each length runs in a child process of its own, so the memory peaks of the
// lengths do not mix.
//
// `bench-analyze --only MINUTES` analyses one length in the process itself, for a profiler.
//
// Targets on one core (run it as `taskset -c 2 bench-analyze`): the whole analysis of the
// 4-minute song under 2 s (aim 1 s), peak memory under 400 MB, and no more than linear growth
// with the song's length.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/analyze.hpp"
#include "signals-structure/songs.hpp"

namespace {

using namespace tamrix;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;
constexpr double kBpm = 128.0;  // 32 bars of 4 beats make exactly one minute
constexpr int kBarsPerMinute = 32;
constexpr std::array<int, 3> kMinutes{1, 4, 16};
constexpr int kRunsShort = 3;  // analyses per length up to 4 minutes (the best is reported)
constexpr int kRunsLong = 2;   // analyses of the 16-minute song
constexpr double kTargetSeconds = 2.0;
constexpr double kAimSeconds = 1.0;
constexpr double kTargetMiB = 400.0 * 1000.0 * 1000.0 / (1024.0 * 1024.0);  // 400 MB
// A growth ratio up to this much above the length ratio still counts as linear (timing noise,
// caches that stop fitting).
constexpr double kLinearSlack = 1.15;

// The stages as the analysis reports them: the time between a mark and the next one. The last
// mark (1.0) comes after the clap split, the hit list, the events and the waveform, which have no
// marks of their own.
constexpr std::size_t kStages = analysis::kProgressMarks.size() - 1;
constexpr std::array<const char*, kStages> kStageNames{
    "band spectrogram",
    "percussive part",
    "onset features",
    "tempo",
    "hit detection",
    "beats",
    "downbeats and bars",
    "sections",
    "claps, hit list, events, wave",
};

// What a child process hands back to the parent through a pipe (plain values only).
struct LengthResult {
  bool ok = false;
  double song_seconds = 0;
  double generate_seconds = 0;
  double first_total = 0;  // wall time of the first analysis (includes one-time set-up such as FFT planning)
  double best_total = 0;   // wall time of the fastest analysis
  double best_cpu = 0;     // thread CPU time of the analysis with the least CPU time
  // Per stage: the least wall time and the least thread CPU time over the runs. On a busy machine
  // the CPU time is the better estimate of what a core of its own would take.
  double before_first_mark = 0, before_first_mark_cpu = 0;  // from the call to the 0.02 mark
  double after_last_mark = 0, after_last_mark_cpu = 0;      // from the 1.0 mark to the return
  std::array<double, kStages> stage{};
  std::array<double, kStages> stage_cpu{};
  double rss_before_mib = 0;     // resident size with the song made, before analysing
  double peak_analysis_mib = 0;  // peak resident size while analysing (input samples included)
  double peak_process_mib = 0;   // peak of the whole child (song generation included)
  bool peak_reset = false;       // whether the analysis peak could be measured apart
  std::uint64_t took_ms = 0;
  double bpm = 0;
  std::size_t beats = 0, hits = 0, sections = 0, events = 0, marks = 0;
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

double current_rss_mib() {
  std::ifstream in("/proc/self/statm");
  double pages_total = 0, pages_resident = 0;
  in >> pages_total >> pages_resident;
  return pages_resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Lets the peak resident size start again from the current size (Linux: clear_refs 5), so the
// analysis peak leaves out the song generation's temporaries.
bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "unknown";
}

std::string allowed_cpus() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0) return line.substr(line.find(':') + 1);
  }
  return " unknown";
}

// One minute of music: 32 bars in five parts.
std::vector<signals::SongPart> one_cycle(bool first) {
  signals::SongPart intro;  // the song's quiet opening; later cycles open with a light groove
  intro.bars = 8;
  intro.gain = first ? 0.35f : 0.55f;
  intro.hats = true;
  intro.bass = !first;

  signals::SongPart verse;
  verse.bars = 8;
  verse.gain = 0.7f;
  verse.snare = true;
  verse.bass = true;

  signals::SongPart build;
  build.bars = 4;
  build.gain = 0.75f;
  build.snare = true;
  build.roll_bars = 2;
  build.rising_noise = true;
  build.fill = true;

  signals::SongPart drop;
  drop.bars = 8;
  drop.gain = 1.0f;
  drop.clap = true;
  drop.bass = true;
  drop.pad = true;
  drop.crash = true;

  signals::SongPart brk;  // break: no drums, a quiet chord
  brk.bars = 4;
  brk.gain = 0.4f;
  brk.kick = false;
  brk.hats = false;
  brk.pad = true;
  brk.gap_beats = 2;
  return {intro, verse, build, drop, brk};
}

decode::MonoAudio make_audio(int minutes) {
  std::vector<signals::SongPart> parts;
  for (int m = 0; m < minutes; ++m) {
    for (const auto& p : one_cycle(m == 0)) parts.push_back(p);
  }
  signals::Song song = signals::make_song(parts, kBpm, kRate, 0.0, 0.0);
  decode::MonoAudio audio;
  audio.rate = kRate;
  audio.samples = std::move(song.samples);
  // Exactly the length asked for (the maker rounds to whole samples).
  audio.samples.resize(static_cast<std::size_t>(minutes) * 60 * kRate, 0.0f);
  audio.samples.shrink_to_fit();
  return audio;
}

// The child's work for one length: make the song, analyse it a few times, measure.
LengthResult measure(int minutes) {
  LengthResult r;
  const auto gen_start = Clock::now();
  decode::MonoAudio audio = make_audio(minutes);
  r.generate_seconds = std::chrono::duration<double>(Clock::now() - gen_start).count();
  r.song_seconds = static_cast<double>(audio.samples.size()) / kRate;

  r.rss_before_mib = current_rss_mib();
  r.peak_reset = reset_peak_rss();

  analysis::AnalyzeOptions options;  // as the application passes them: no hint, 55..215, 4
  options.bpm_min = analysis::kBpmMin;
  options.bpm_max = analysis::kBpmMax;
  options.beats_per_bar = 4;

  const int runs = minutes > 4 ? kRunsLong : kRunsShort;
  struct Mark {
    Clock::time_point wall;
    double cpu = 0;
  };
  std::vector<Mark> marks;
  marks.reserve(analysis::kProgressMarks.size());
  const analysis::ProgressFn progress = [&marks](float) {
    marks.push_back({Clock::now(), thread_cpu_seconds()});
  };
  const auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  const auto keep_least = [](double& slot, double value, bool first) {
    slot = first ? value : std::min(slot, value);
  };
  for (int run = 0; run < runs; ++run) {
    marks.clear();
    const double cpu_start = thread_cpu_seconds();
    const auto start = Clock::now();
    const Analysis a = analysis::analyze(audio, options, progress);
    const auto end = Clock::now();
    const double cpu_end = thread_cpu_seconds();
    const bool first = run == 0;
    if (first) {
      r.first_total = seconds(start, end);
      r.peak_analysis_mib = peak_rss_mib();
    }
    keep_least(r.best_total, seconds(start, end), first);
    keep_least(r.best_cpu, cpu_end - cpu_start, first);
    r.marks = first ? marks.size() : std::min(r.marks, marks.size());
    if (marks.size() == analysis::kProgressMarks.size()) {
      keep_least(r.before_first_mark, seconds(start, marks.front().wall), first);
      keep_least(r.before_first_mark_cpu, marks.front().cpu - cpu_start, first);
      for (std::size_t i = 0; i < kStages; ++i) {
        keep_least(r.stage[i], seconds(marks[i].wall, marks[i + 1].wall), first);
        keep_least(r.stage_cpu[i], marks[i + 1].cpu - marks[i].cpu, first);
      }
      keep_least(r.after_last_mark, seconds(marks.back().wall, end), first);
      keep_least(r.after_last_mark_cpu, cpu_end - marks.back().cpu, first);
    }
    r.took_ms = a.tookMs;
    r.bpm = a.bpm;
    r.beats = a.beats.size();
    r.hits = a.hits.size();
    r.sections = a.sections.size();
    r.events = a.events.size();
  }
  r.peak_process_mib = peak_rss_mib();
  r.ok = r.marks == analysis::kProgressMarks.size();
  return r;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Runs one length in a child process and gives its figures; ok false when the child failed.
LengthResult run_in_child(int minutes) {
  int fds[2];
  if (::pipe(fds) != 0) {
    std::perror("pipe");
    return {};
  }
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    const LengthResult r = measure(minutes);
    const bool sent = write_all(fds[1], &r, sizeof r);
    ::close(fds[1]);
    std::fflush(stdout);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  LengthResult r;
  const bool got = read_all(fds[0], &r, sizeof r);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("  the %d-minute child failed (status %d)\n", minutes, status);
    return {};
  }
  return r;
}

void print_length(int minutes, const LengthResult& r) {
  std::printf("\n%d min (%.0f s, %zu samples at %u Hz; generated in %.2f s)\n", minutes, r.song_seconds,
              static_cast<std::size_t>(r.song_seconds * kRate), kRate, r.generate_seconds);
  if (!r.ok) {
    std::printf("  the analysis reported %zu of %zu progress marks: no stage times\n", r.marks,
                analysis::kProgressMarks.size());
    return;
  }
  std::printf("  %-31s %9s %9s %7s %9s\n", "stage (least over the runs)", "wall s", "cpu s", "share",
              "cpu s/min");
  const auto row = [&](const char* name, double wall, double cpu) {
    std::printf("  %-31s %9.4f %9.4f %6.1f%% %9.4f\n", name, wall, cpu, 100.0 * cpu / r.best_cpu,
                cpu / (r.song_seconds / 60.0));
  };
  row("(until the first mark)", r.before_first_mark, r.before_first_mark_cpu);
  for (std::size_t i = 0; i < kStages; ++i) row(kStageNames[i], r.stage[i], r.stage_cpu[i]);
  row("(after the last mark)", r.after_last_mark, r.after_last_mark_cpu);
  row("total", r.best_total, r.best_cpu);
  std::printf("  first run %.3f s wall, tookMs of the last run %llu\n", r.first_total,
              static_cast<unsigned long long>(r.took_ms));
  std::printf(
      "  ratio to the song's length: %.5f wall, %.5f cpu (%.0f x faster than real time in cpu time)\n",
      r.best_total / r.song_seconds, r.best_cpu / r.song_seconds, r.song_seconds / r.best_cpu);
  std::printf(
      "  memory: %.1f MiB resident before analysing (song %.1f MiB), peak while analysing %.1f MiB%s, "
      "peak of the process %.1f MiB\n",
      r.rss_before_mib, r.song_seconds * kRate * sizeof(float) / (1024.0 * 1024.0), r.peak_analysis_mib,
      r.peak_reset ? "" : " (could not reset the peak: includes generation)", r.peak_process_mib);
  std::printf("  result: %.3f BPM, %zu beats, %zu hits, %zu sections, %zu events\n", r.bpm, r.beats, r.hits,
              r.sections, r.events);
}

// Stages shorter than this (CPU seconds) at the shorter length are too short for a growth figure:
// a single preemption or cache miss burst changes them by a large factor.
constexpr double kShortestJudged = 0.005;

void print_growth(int m0, const LengthResult& a, int m1, const LengthResult& b) {
  const double length_ratio = b.song_seconds / a.song_seconds;
  std::printf("\n%d -> %d min (length x %.1f)\n", m0, m1, length_ratio);
  const auto row = [&](const char* name, double x0, double x1, double shortest) {
    if (x0 <= 0.0) {
      std::printf("  %-31s %9s\n", name, "-");
      return;
    }
    const double g = x1 / x0;
    const char* word = x0 < shortest                      ? "(too short to judge)"
                       : g <= length_ratio * kLinearSlack ? "at most linear"
                                                          : "MORE THAN LINEAR";
    std::printf("  %-31s x %7.2f  %s\n", name, g, word);
  };
  for (std::size_t i = 0; i < kStages; ++i)
    row(kStageNames[i], a.stage_cpu[i], b.stage_cpu[i], kShortestJudged);
  row("total (cpu)", a.best_cpu, b.best_cpu, 0.0);
  row("total (wall)", a.best_total, b.best_total, 0.0);
  row("peak memory while analysing", a.peak_analysis_mib, b.peak_analysis_mib, 0.0);
  // Memory beyond what the process held before the analysis started: the analysis's own share
  // (the input samples are in the "before" figure, which itself grows with the length).
  row("analysis's own memory", a.peak_analysis_mib - a.rss_before_mib, b.peak_analysis_mib - b.rss_before_mib,
      0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // `--only MINUTES` analyses one length in this process, for profilers (perf record, callgrind).
  if (argc == 3 && std::string_view(argv[1]) == "--only") {
    const int minutes = std::atoi(argv[2]);
    if (minutes < 1 || minutes > 60) {
      std::fprintf(stderr, "usage: bench-analyze [--only MINUTES (1 to 60)]\n");
      return 1;
    }
    const LengthResult r = measure(minutes);
    print_length(minutes, r);
    return r.ok ? 0 : 1;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: bench-analyze [--only MINUTES (1 to 60)]\n");
    return 1;
  }
  std::printf(
      "analysis benchmark: whole analyze of generated %u Hz songs, %.0f BPM, parts in one-minute cycles\n",
      kRate, kBpm);
  std::printf("cpu: %s; allowed cpus:%s; load average: %s\n", cpu_model().c_str(), allowed_cpus().c_str(),
              first_line("/proc/loadavg").c_str());

  std::array<LengthResult, kMinutes.size()> results{};
  for (std::size_t i = 0; i < kMinutes.size(); ++i) {
    results[i] = run_in_child(kMinutes[i]);
    print_length(kMinutes[i], results[i]);
  }

  bool all_ok = true;
  for (const auto& r : results) all_ok = all_ok && r.ok;
  if (!all_ok) {
    std::printf("\nsome lengths failed: no growth figures\n");
    return 1;
  }
  for (std::size_t i = 0; i + 1 < kMinutes.size(); ++i) {
    print_growth(kMinutes[i], results[i], kMinutes[i + 1], results[i + 1]);
  }

  const LengthResult& four = results[1];
  // On a core of its own the wall time is the CPU time; on a busy machine the wall time also
  // holds the time other processes had the core, so the target is judged on the CPU time and
  // the wall time is shown beside it.
  const bool time_met = four.best_cpu < kTargetSeconds;
  const bool memory_met = four.peak_analysis_mib < kTargetMiB && four.peak_process_mib < kTargetMiB;
  const double g1 = four.best_cpu / results[0].best_cpu;
  const double g2 = results[2].best_cpu / four.best_cpu;
  const double m1 = four.peak_analysis_mib / results[0].peak_analysis_mib;
  const double m2 = results[2].peak_analysis_mib / four.peak_analysis_mib;
  const bool linear = g1 <= 4.0 * kLinearSlack && g2 <= 4.0 * kLinearSlack && m1 <= 4.0 * kLinearSlack &&
                      m2 <= 4.0 * kLinearSlack;
  std::printf("\ntargets for the 4-minute song on one core (load average now: %s):\n",
              first_line("/proc/loadavg").c_str());
  std::printf("  analyze %.3f s cpu (%.3f s wall) < %.1f s: %s (aim %.1f s: %s)\n", four.best_cpu,
              four.best_total, kTargetSeconds, time_met ? "met" : "MISSED", kAimSeconds,
              four.best_cpu < kAimSeconds ? "met" : "missed");
  std::printf("  peak memory %.1f MiB < 400 MB (%.1f MiB): %s\n",
              std::max(four.peak_analysis_mib, four.peak_process_mib), kTargetMiB,
              memory_met ? "met" : "MISSED");
  std::printf("  growth with length: time x %.2f, x %.2f; memory x %.2f, x %.2f (1 -> 4 -> 16 min): %s\n", g1,
              g2, m1, m2, linear ? "at most linear" : "MORE THAN LINEAR");
  return time_met && memory_met && linear ? 0 : 2;
}
