// Times the presses of 32 pads of mixed rules (every source, the grid, snap, pattern, section,
// position, gap and per-bar filters, hand edits, every spread mode) over generated analyses of
// several lengths, on one thread, to show the cost grows linearly with the song's length.
//
// Target: all 32 pads of a 10-minute song in under 5 ms.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "records/analysis.hpp"
#include "records/enums.hpp"
#include "records/pad_rule.hpp"
#include "rules/presses.hpp"
#include "rules/spread.hpp"

namespace {

using namespace tamrix;
using Clock = std::chrono::steady_clock;

// Counts the calling thread alone, which is enough here because the pads are worked through on it.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A small deterministic generator: the same song every run.
struct Lcg {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  // The multiplication wraps at 64 bits, as unsigned arithmetic does. The shift keeps the top 53
  // bits, and dividing by 2^53 is exact in a double, so the result stays below 1.
  double next() {  // 0 <= x < 1
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
  // The draw is rounded to float, which can turn a value just under 1 into 1, so hi itself is
  // possible.
  float strength(float lo, float hi) { return lo + static_cast<float>(next()) * (hi - lo); }
  // Takes milliseconds and gives seconds on either side of zero: 8 gives -0.008 to 0.008.
  double jitter(double ms) { return (next() - 0.5) * 2.0 * ms / 1000.0; }
};

// A dance track of `minutes` at 128 BPM: kicks on the beats, snares and claps on 2 and 4, hats on
// the eighths, onsets on the sixteenths, bass and vocal hits, sections of 16 bars, build-ups, cuts
// and fills, and a wave of 10 ms blocks.
Analysis make_song(double minutes) {
  // All random values come from this one generator in turn, so adding, removing or moving a draw
  // changes everything after it and makes timings hard to compare with earlier ones.
  Lcg rng;
  Analysis a;
  a.duration = minutes * 60.0;
  a.bpm = 128.0;
  a.beatsPerBar = 4;
  const double beat = 60.0 / a.bpm;
  // A part beat at the end is dropped. 2.5 minutes give 320 beats, 10 minutes 1280.
  const int beats = static_cast<int>(a.duration / beat);
  for (int i = 0; i < beats; ++i) {
    const auto n = static_cast<std::uint8_t>(i % 4 + 1);
    a.beats.push_back(Beat{i * beat, i / 4, n, n == 1 ? 0.95f : rng.strength(0.3f, 0.8f)});
  }
  for (int i = 0; i < beats; ++i) {
    for (int q = 0; q < 4; ++q) {
      const double b = i + q / 4.0;
      const double t = b * beat + rng.jitter(8.0);
      // All hits of one sixteenth share the shifted time t, while b keeps the exact position in
      // beats.
      const auto add = [&](HitKind kind, float s) {
        a.hits.push_back(Hit{t, kind, s, rng.strength(0.0f, 1.2f), rng.strength(0.0f, 1.3f), b});
      };
      if (q == 0) add(HitKind::kick, rng.strength(0.4f, 1.0f));
      // Odd i are beats 2 and 4 of the bar; i % 8 == 7 is beat 4 of every second bar, which gets
      // the clap.
      if (q == 0 && i % 2 == 1) add(i % 8 == 7 ? HitKind::clap : HitKind::snare, rng.strength(0.3f, 1.0f));
      // On the eighths the test ends before the draw, so a number is used up just on the
      // sixteenths between them, where three in ten get a hat.
      if (q % 2 == 0 || rng.next() < 0.3) add(HitKind::hat, rng.strength(0.2f, 0.9f));
      add(HitKind::onset, rng.strength(0.05f, 1.0f));
      if (q == 2 || rng.next() < 0.1) add(HitKind::bass, rng.strength(0.3f, 0.9f));
      if (rng.next() < 0.05) add(HitKind::vocal, rng.strength(0.3f, 0.9f));
    }
  }
  // Sixteenths are about 117 ms apart and move by 8 ms at most, so the steps keep their order.
  // Hits of one step have equal times, and the stable sort leaves them in the order they were
  // added.
  std::ranges::stable_sort(a.hits, {}, &Hit::t);
  // 64 beats of 0.46875 s make 30 s, so a 10-minute song has 20 sections.
  const double section = 16 * 4 * beat;
  for (int k = 0; k * section < a.duration; ++k) {
    const double start = k * section;
    const auto kind = static_cast<SectionKind>(k % 6);
    a.sections.push_back(Section{start, std::min(start + section, a.duration),
                                 static_cast<std::uint8_t>(k % 5 + 1), -10.0f, kind});
    // The three events end together with the section and lie inside one another: in the first
    // section the build starts at 26.25 s, the fill at 29.06 s and the cut at 29.77 s.
    a.events.push_back(Event{EventKind::build, start + section - 8 * beat, start + section, 0.8f});
    a.events.push_back(Event{EventKind::fill, start + section - 2 * beat, start + section, 0.7f});
    a.events.push_back(
        Event{EventKind::cut, start + section - 0.5 * beat, start + section, rng.strength(0.3f, 1.0f)});
  }
  a.wave.dt = 0.01;
  const auto blocks = static_cast<std::size_t>(a.duration / a.wave.dt);
  // The draw is below 1, so the sum stays below 255 and fits the byte: values run from 40 to 254.
  for (std::size_t i = 0; i < blocks; ++i)
    a.wave.peak.push_back(static_cast<std::uint8_t>(40 + rng.next() * 215));
  return a;
}

// The id is a plain pointer and owns nothing, so its text must outlive the setup.
struct PadSetup {
  PadRule rule;
  Spread spread = Spread::turn;
  const char* id = "";
};

// 32 pads: every source once, then twelve more with the heavier filters.
std::vector<PadSetup> make_pads() {
  // String literals last for the whole program, so the pointers stay valid after the return. The
  // list must hold at least as many names as the loop makes pads.
  static const char* ids[] = {"p1",  "p2",  "p3",  "p4",  "p5",  "p6",  "p7",  "p8",  "p9",  "p10", "p11",
                              "p12", "p13", "p14", "p15", "p16", "p17", "p18", "p19", "p20", "p21", "p22",
                              "p23", "p24", "p25", "p26", "p27", "p28", "p29", "p30", "p31", "p32"};
  std::vector<PadSetup> pads;
  for (std::size_t k = 0; k < 32; ++k) {
    PadSetup p;
    p.id = ids[k];
    // Going round by the number of names covers every source only while the enum's values count up
    // from 0 without gaps.
    p.rule.source = static_cast<RuleSource>(k % EnumNames<RuleSource>::names.size());
    p.spread = static_cast<Spread>(k % 5);
    // Each filter set falls to four pads. Spreads repeat every 5 pads and filter sets every 8, so
    // no pair of the two occurs twice within 32 pads.
    switch (k % 8) {
      case 1:
        p.rule.grid = Grid::eighth;
        p.rule.snap = true;
        break;
      case 2:
        p.rule.pattern = true;
        p.rule.perBar = 2;
        break;
      case 3:
        p.rule.levelMin = 3;
        p.rule.kinds = {SectionKind::drop, SectionKind::build, SectionKind::verse};
        p.rule.minGapMs = 120;
        break;
      case 4:
        p.rule.pos = {1, 3};
        p.rule.every = 2;
        p.rule.skip = 1;
        break;
      case 5:
        // The second range opens at 300 s, so the 2.5 and 5-minute songs end before it matters;
        // 1e9 stands for no upper end.
        p.rule.ranges = {{10.0, 200.0}, {300.0, 1e9}};
        p.rule.grid = Grid::sixteenth;
        break;
      case 6:
        p.rule.min = 0.3f;
        p.rule.max = 0.9f;
        p.rule.pattern = true;
        p.rule.snap = true;
        break;
      case 7:
        // The number of edits is fixed and does not grow with the song. The added times run from
        // 5.0 to 143.7 s, inside even the shortest song; the removed ones run on to 213.9 s.
        for (int i = 0; i < 20; ++i) {
          p.rule.added.push_back(5.0 + i * 7.3);
          p.rule.removed.push_back(3.0 + i * 11.1);
        }
        break;
      default:
        break;
    }
    pads.push_back(std::move(p));
  }
  return pads;
}

struct Result {
  double cpu_ms = 1e300;
  double wall_ms = 1e300;
  std::size_t presses = 0;
};

// Runs every pad in turn and keeps the lowest wall and processor time, each on its own. The press
// count is that of the last run.
Result time_pads(const Analysis& song, const std::vector<PadSetup>& pads, int runs) {
  Result r;
  for (int run = 0; run < runs; ++run) {
    std::size_t count = 0;
    const double c0 = thread_cpu_ms();
    const auto t0 = Clock::now();
    // The spread works on the list the rule has just made, so the order is fixed. Each list is
    // built afresh, and its allocation is part of the time.
    for (const PadSetup& pad : pads) {
      std::vector<rules::Press> list = rules::presses(song, pad.rule);
      rules::spread_slots(song, list, pad.spread, 4, pad.id);
      count += list.size();
    }
    r.wall_ms = std::min(r.wall_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    r.cpu_ms = std::min(r.cpu_ms, thread_cpu_ms() - c0);
    r.presses = count;
  }
  return r;
}

}  // namespace

int main() {
  const std::vector<PadSetup> pads = make_pads();
  std::printf("%-8s %8s %8s %9s %10s %10s %12s\n", "minutes", "beats", "hits", "presses", "wall ms", "cpu ms",
              "cpu us/min");
  // Each length doubles the one before, so linear cost shows as a steady last column: 2 ms for 10
  // minutes and 4 ms for 20 both give 200 us per minute.
  for (const double minutes : {2.5, 5.0, 10.0, 20.0}) {
    // The song is made before the clocks start, so generating it is not timed.
    const Analysis song = make_song(minutes);
    const Result r = time_pads(song, pads, 30);
    std::printf("%-8.1f %8zu %8zu %9zu %10.3f %10.3f %12.1f\n", minutes, song.beats.size(), song.hits.size(),
                r.presses, r.wall_ms, r.cpu_ms, r.cpu_ms * 1000.0 / minutes);
  }
  // The target is printed for the reader to compare with the 10-minute row; it is not tested, and
  // the exit status is 0 whatever the times.
  std::printf(
      "target: 32 pads over the 10-minute song under 5 ms on one thread; us/min about constant\n"
      "(best of 30 runs; cpu ms is this thread's processor time)\n");
  return 0;
}
