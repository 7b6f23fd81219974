// Times the whole song analysis (`analysis::analyze`) on generated 44.1 kHz songs of 1, 4, 16 and
// 32 minutes: a 128 BPM drum and bass song in parts (quiet intro, verse, build with a snare roll and
// rising noise, drop with claps and crash, break), repeated to the length. For each length it
// reports the time of every stage (from the progress marks the analysis reports as each stage
// ends) and the fresh memory pages it touched (minor page faults: on a virtual machine each one
// costs tens of microseconds), the total, the ratio to the song's length and the peak memory,
// then the growth from one length to the next, with the machine's load beside each length. Each length runs
// in a child process of its own, so the memory peaks of the lengths do not mix.
//
// `bench-analyze --only MINUTES` analyses one length in the process itself, for a profiler.
// `--serial` (before the rest) analyses without worker threads, everything on the one thread.
//
// The analysis spreads its work over the processors as the program runs it (one fewer than
// this process may use). Targets: the whole analysis of the 4-minute song in at most 0.8 s
// wall, peak memory under 400 MB, the 16-minute song in at most 4.4 times and the 32-minute song
// in at most 8.8 times the 4-minute song's time, and memory growing no faster than the song. The
// stage table's cpu and page figures are the whole process's (workers included), as the marks of the
// first stages may come from a worker thread.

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
#include "platform/memory.hpp"
#include "platform/process_stats.hpp"
#include "analysis_job/analyze_options.hpp"

namespace {

using namespace tamrix;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;
constexpr double kBpm = 128.0;  // 32 bars of 4 beats make exactly one minute
constexpr int kBarsPerMinute = 32;
constexpr std::array<int, 4> kMinutes{1, 4, 16, 32};
constexpr std::size_t kReference = 1;  // the 4-minute song, which the longer ones are measured against
// Analyses per length (the best is reported). A 4-minute analysis takes a fifth of a second on many
// cores, where one preemption of one worker moves it by a tenth, so the short songs run often enough
// for the best to be a quiet one; the long ones, whose runs vary less, fewer times.
constexpr int kRunsShort = 9;  // up to 4 minutes
constexpr int kRunsLong = 4;   // the longer songs
constexpr double kTargetSeconds = 0.8;
constexpr double kTargetMiB = 400.0 * 1000.0 * 1000.0 / (1024.0 * 1024.0);  // 400 MB
// A song n times as long may take n times as long and a tenth more (timing noise, caches that
// stop fitting) and still count as linear; the same holds for its memory.
constexpr double kGrowthAllowance = 1.1;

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
  double best_process_cpu = 0;  // CPU time of the whole process (workers included), least over the runs
  // Per stage: the least wall time and the least thread CPU time over the runs. On a busy machine
  // the CPU time is the better estimate of what a core of its own would take.
  double before_first_mark = 0, before_first_mark_cpu = 0;  // from the call to the 0.02 mark
  double after_last_mark = 0, after_last_mark_cpu = 0;      // from the 1.0 mark to the return
  std::array<double, kStages> stage{};
  std::array<double, kStages> stage_cpu{};
  // Fresh pages (minor page faults of the analysing thread) per stage, least over the runs, and
  // of the whole analysis in the first and in the best run.
  std::array<double, kStages> stage_faults{};
  double before_first_mark_faults = 0, after_last_mark_faults = 0;
  double first_faults = 0, least_faults = 0;
  double rss_before_mib = 0;     // resident size with the song made, before analysing
  double peak_analysis_mib = 0;  // peak resident size while analysing (input samples included)
  double peak_process_mib = 0;   // peak of the whole child (song generation included)
  bool peak_reset = false;       // whether the analysis peak could be measured apart
  std::uint64_t took_ms = 0;
  char load[64] = {};  // the load average as the length started
  double bpm = 0;
  std::size_t beats = 0, hits = 0, sections = 0, events = 0, marks = 0;
};

// Analyse without worker threads (--serial).
bool g_serial = false;

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Minor page faults of the process so far (workers included): each is a page of fresh memory
// touched.
double process_minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

double current_rss_mib() {
  return static_cast<double>(tamrix::platform::resident_bytes().value_or(0)) / (1024.0 * 1024.0);
}

// Lets the peak resident size start again from the current size (Linux: clear_refs 5), so the
// analysis peak leaves out the song generation's temporaries.
bool reset_peak_rss() { return tamrix::platform::reset_peak_resident(); }

std::string cpu_model() { return tamrix::platform::cpu_model_name(); }

std::string allowed_cpus() { return tamrix::platform::allowed_cpus_text(); }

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
  const std::string load = tamrix::platform::load_average_line();
  std::snprintf(r.load, sizeof r.load, "%s", load.c_str());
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
  analysis_job::add_process_options(options);
  if (g_serial) options.tasks = {};

  const int runs = minutes > 4 ? kRunsLong : kRunsShort;
  struct Mark {
    Clock::time_point wall;
    double cpu = 0;
    double faults = 0;
  };
  std::vector<Mark> marks;
  marks.reserve(analysis::kProgressMarks.size());
  const analysis::ProgressFn progress = [&marks](float) {
    marks.push_back({Clock::now(), process_cpu_seconds(), process_minor_faults()});
  };
  const auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  const auto keep_least = [](double& slot, double value, bool first) {
    slot = first ? value : std::min(slot, value);
  };
  for (int run = 0; run < runs; ++run) {
    marks.clear();
    const double faults_start = process_minor_faults();
    const double process_start = process_cpu_seconds();
    const double cpu_start = thread_cpu_seconds();
    const auto start = Clock::now();
    const Analysis a = analysis::analyze(audio, options, progress);
    const auto end = Clock::now();
    const double cpu_end = thread_cpu_seconds();
    const double process_end = process_cpu_seconds();
    const double faults_end = process_minor_faults();
    const bool first = run == 0;
    if (first) {
      r.first_total = seconds(start, end);
      r.first_faults = faults_end - faults_start;
      r.peak_analysis_mib = peak_rss_mib();
    }
    keep_least(r.best_total, seconds(start, end), first);
    keep_least(r.best_cpu, cpu_end - cpu_start, first);
    keep_least(r.best_process_cpu, process_end - process_start, first);
    keep_least(r.least_faults, faults_end - faults_start, first);
    r.marks = first ? marks.size() : std::min(r.marks, marks.size());
    if (marks.size() == analysis::kProgressMarks.size()) {
      keep_least(r.before_first_mark, seconds(start, marks.front().wall), first);
      keep_least(r.before_first_mark_cpu, marks.front().cpu - process_start, first);
      keep_least(r.before_first_mark_faults, marks.front().faults - faults_start, first);
      for (std::size_t i = 0; i < kStages; ++i) {
        keep_least(r.stage[i], seconds(marks[i].wall, marks[i + 1].wall), first);
        keep_least(r.stage_cpu[i], marks[i + 1].cpu - marks[i].cpu, first);
        keep_least(r.stage_faults[i], marks[i + 1].faults - marks[i].faults, first);
      }
      keep_least(r.after_last_mark, seconds(marks.back().wall, end), first);
      keep_least(r.after_last_mark_cpu, process_end - marks.back().cpu, first);
      keep_least(r.after_last_mark_faults, faults_end - marks.back().faults, first);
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
  std::printf("\n%d min (%.0f s, %zu samples at %u Hz; generated in %.2f s; load average %s)\n", minutes,
              r.song_seconds, static_cast<std::size_t>(r.song_seconds * kRate), kRate, r.generate_seconds,
              r.load);
  if (!r.ok) {
    std::printf("  the analysis reported %zu of %zu progress marks: no stage times\n", r.marks,
                analysis::kProgressMarks.size());
    return;
  }
  std::printf("  %-31s %9s %9s %7s %9s %10s %9s\n", "stage (least over the runs)", "wall s", "cpu s", "share",
              "cpu s/min", "new pages", "pages/min");
  const double song_minutes = r.song_seconds / 60.0;
  const auto row = [&](const char* name, double wall, double cpu, double faults) {
    std::printf("  %-31s %9.4f %9.4f %6.1f%% %9.4f %10.0f %9.0f\n", name, wall, cpu,
                100.0 * cpu / r.best_process_cpu, cpu / song_minutes, faults, faults / song_minutes);
  };
  row("(until the first mark)", r.before_first_mark, r.before_first_mark_cpu, r.before_first_mark_faults);
  for (std::size_t i = 0; i < kStages; ++i)
    row(kStageNames[i], r.stage[i], r.stage_cpu[i], r.stage_faults[i]);
  row("(after the last mark)", r.after_last_mark, r.after_last_mark_cpu, r.after_last_mark_faults);
  row("total", r.best_total, r.best_process_cpu, r.least_faults);
  std::printf("  cpu of the analysing thread alone %.4f s\n", r.best_cpu);
  std::printf("  first run %.3f s wall and %.0f new pages, tookMs of the last run %llu\n", r.first_total,
              r.first_faults, static_cast<unsigned long long>(r.took_ms));
  std::printf(
      "  ratio to the song's length: %.5f wall, %.5f cpu (%.0f x faster than real time in cpu time)\n",
      r.best_total / r.song_seconds, r.best_process_cpu / r.song_seconds,
      r.song_seconds / r.best_process_cpu);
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

// The analysis's own memory: beyond what the process held before it started (the input samples
// are in the "before" figure, which itself grows with the length).
double own_memory_mib(const LengthResult& r) { return r.peak_analysis_mib - r.rss_before_mib; }

void print_growth(int m0, const LengthResult& a, int m1, const LengthResult& b) {
  const double length_ratio = b.song_seconds / a.song_seconds;
  std::printf("\n%d -> %d min (length x %.1f)          cpu time            new pages\n", m0, m1,
              length_ratio);
  const auto judge = [&](double x0, double x1, double shortest) -> std::pair<double, const char*> {
    if (x0 <= 0.0) return {0.0, "-"};
    const double g = x1 / x0;
    return {g, x0 < shortest                          ? "(too short)"
               : g <= length_ratio * kGrowthAllowance ? "linear"
                                                      : "MORE THAN LINEAR"};
  };
  const auto row = [&](const char* name, double c0, double c1, double shortest, double f0, double f1) {
    const auto [gc, wc] = judge(c0, c1, shortest);
    const auto [gf, wf] = judge(f0, f1, 1.0);
    std::printf("  %-31s x %6.2f %-17s x %6.2f %s\n", name, gc, wc, gf, wf);
  };
  for (std::size_t i = 0; i < kStages; ++i)
    row(kStageNames[i], a.stage_cpu[i], b.stage_cpu[i], kShortestJudged, a.stage_faults[i],
        b.stage_faults[i]);
  row("total", a.best_process_cpu, b.best_process_cpu, 0.0, a.least_faults, b.least_faults);
  const auto single = [&](const char* name, double x0, double x1) {
    const auto [g, w] = judge(x0, x1, 0.0);
    std::printf("  %-31s x %6.2f %s\n", name, g, w);
  };
  single("total (wall)", a.best_total, b.best_total);
  single("peak memory while analysing", a.peak_analysis_mib, b.peak_analysis_mib);
  single("analysis's own memory", own_memory_mib(a), own_memory_mib(b));
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator keeps freed blocks for reuse, as the program sets it at its start.
  tamrix::platform::keep_freed_memory_for_reuse();
  if (argc >= 2 && std::string_view(argv[1]) == "--serial") {
    g_serial = true;
    --argc;
    ++argv;
  }
  // `--only MINUTES` analyses one length in this process, for profilers (perf record, callgrind).
  if (argc == 3 && std::string_view(argv[1]) == "--only") {
    const int minutes = std::atoi(argv[2]);
    if (minutes < 1 || minutes > 60) {
      std::fprintf(stderr, "usage: bench-analyze [--serial] [--only MINUTES (1 to 60)]\n");
      return 1;
    }
    const LengthResult r = measure(minutes);
    print_length(minutes, r);
    return r.ok ? 0 : 1;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: bench-analyze [--serial] [--only MINUTES (1 to 60)]\n");
    return 1;
  }
  std::printf(
      "analysis benchmark: whole analyze of generated %u Hz songs, %.0f BPM, parts in one-minute cycles\n",
      kRate, kBpm);
  std::printf("cpu: %s; allowed cpus:%s; load average: %s\n", cpu_model().c_str(), allowed_cpus().c_str(),
              tamrix::platform::load_average_line().c_str());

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
  print_growth(kMinutes[kReference], results[kReference], kMinutes.back(), results.back());

  const LengthResult& ref = results[kReference];
  // The work is spread over worker threads, so the targets are judged on the wall time; the
  // CPU time of the whole process is shown beside it (on a busy machine the wall time also
  // holds the time other processes had the processors).
  const bool time_met = ref.best_total <= kTargetSeconds;
  const bool memory_met = ref.peak_analysis_mib < kTargetMiB && ref.peak_process_mib < kTargetMiB;
  std::printf("\ntargets (load average now: %s):\n", tamrix::platform::load_average_line().c_str());
  std::printf("  %d-minute analyze %.3f s wall (%.3f s cpu of the process) <= %.1f s: %s\n",
              kMinutes[kReference], ref.best_total, ref.best_process_cpu, kTargetSeconds,
              time_met ? "met" : "MISSED");
  std::printf("  peak memory %.1f MiB < 400 MB (%.1f MiB): %s\n",
              std::max(ref.peak_analysis_mib, ref.peak_process_mib), kTargetMiB,
              memory_met ? "met" : "MISSED");
  bool growth_met = true;
  for (std::size_t i = kReference + 1; i < kMinutes.size(); ++i) {
    const LengthResult& r = results[i];
    const double length_ratio = r.song_seconds / ref.song_seconds;
    const double allowed = length_ratio * kGrowthAllowance;
    const double time_ratio = r.best_total / ref.best_total;
    const double memory_ratio = own_memory_mib(r) / own_memory_mib(ref);
    const bool met = time_ratio <= allowed && memory_ratio <= allowed;
    growth_met = growth_met && met;
    std::printf(
        "  %d min against %d min: time x %.2f wall (x %.2f cpu of the process), own memory x %.2f, new "
        "pages x %.2f; allowed x %.2f: %s\n",
        kMinutes[i], kMinutes[kReference], time_ratio, r.best_process_cpu / ref.best_process_cpu,
        memory_ratio, r.least_faults / ref.least_faults, allowed, met ? "met" : "MISSED");
  }
  return time_met && memory_met && growth_met ? 0 : 2;
}
