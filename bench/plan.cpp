// Times the rebuild of the press plan for a recorder folder of four-minute songs with 32 pads
// each (every pad pressing on every beat at 128 BPM over four targets, half of them flash pads
// holding half a beat, tempo sync on), at two folder sizes, on one core. Prints the time of a
// whole rebuild and the time per plan entry, which should stay the same as the folder grows.
//
// Target: 30 songs (about half a million entries) in under 200 ms.
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/plan.hpp"
#include "platform/memory.hpp"

namespace {

using namespace tamrix;
using Clock = std::chrono::steady_clock;

constexpr double song_seconds = 240.0;
constexpr double bpm = 128.0;
constexpr int pads_per_song = 32;
constexpr int targets_per_pad = 4;
constexpr double fps = 30.0;

// Reads the processor time of the calling thread alone. Time spent waiting is not in it, nor is
// work that runs on other threads, so it can be well below the wall time.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Sixteen hex digits and the closing zero fill the 17 bytes: song 0 gives 0000000000001000 and
// song 29 gives 000000000000101d. The song's document, its table key and the audio hash map all
// take their hash from here, which is what ties the three together.
std::string song_hash(int s) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016x", 0x1000 + s);
  return buf;
}

// Odd pads are flash pads holding half a beat, even ones are triggers with no hold. The spread
// cycles with period 5, so every value turns up with both modes.
Pad make_pad(int song, int p) {
  Pad pad;
  pad.id = "p" + std::to_string(p + 1);
  pad.name = "Pad " + std::to_string(p + 1);
  pad.mode = p % 2 ? PadMode::flash : PadMode::trigger;
  pad.holdBeats = p % 2 ? 0.5f : 0.0f;
  pad.spread = static_cast<Spread>(p % 5);
  for (int t = 0; t < targets_per_pad; ++t) {
    Target target;
    target.id = "t" + std::to_string(t + 1);
    target.kind = TargetKind::res;
    target.name = "Clip " + std::to_string(t + 1);
    // The layer repeats every 8 pads, so pads 0, 8, 16 and 24 of a song have the same four
    // addresses.
    target.address =
        "/composition/layers/" + std::to_string(p % 8 + 1) + "/clips/" + std::to_string(t + 1) + "/connect";
    // With 32 pads of 4 targets the last number runs from 0 to 127 without a repeat inside a song;
    // more pads would wrap round to 0. The middle number repeats every 16 songs, so songs 0 and 16
    // have equal keys.
    target.key = "n:" + std::to_string(song % 16 + 1) + ":" + std::to_string((p * targets_per_pad + t) % 128);
    pad.targets.push_back(std::move(target));
  }
  return pad;
}

// Builds the song as if already analysed: the state is ready and the presses are filled in by
// hand, so no audio or rule is needed to get a plan.
engine::SongEntry make_song(int s) {
  engine::SongEntry e;
  e.doc.hash = song_hash(s);
  e.doc.name = "Song " + std::to_string(s + 1);
  e.doc.duration = song_seconds;
  e.state = engine::SongState::ready;
  auto analysis = std::make_shared<Analysis>();
  analysis->bpm = bpm;
  analysis->beatsPerBar = 4;
  analysis->duration = song_seconds;
  analysis->tempo = {TempoSeg{0.0, song_seconds, bpm, true, 0.0}};
  const double beat = 60.0 / bpm;
  std::vector<engine::Press> presses;
  // A beat lasts 60 / 128 = 0.46875 s, so k runs from 0 to 511; k = 512 falls exactly on 240 s and
  // is left out. That makes 512 presses per pad, 16,384 per song and 491,520 for 30 songs.
  for (int k = 0; k * beat < song_seconds; ++k) {
    // Bars count from 0 and beats in a bar from 1: k = 5 is bar 1, beat 2.
    analysis->beats.push_back(Beat{k * beat, k / 4, static_cast<std::uint8_t>(k % 4 + 1), 1.0f});
    presses.push_back(engine::Press{k * beat, static_cast<float>(k % 10) / 10.0f,
                                    static_cast<std::uint32_t>(k * 37), false});
  }
  e.analysis = std::move(analysis);
  for (int p = 0; p < pads_per_song; ++p) {
    e.doc.pads.push_back(make_pad(s, p));
    // Each pad gets its own copy of the list instead of one shared list, so the presses of
    // different pads lie apart in memory. The lists are added in step with the pads, so both have
    // the same index.
    e.presses.push_back(std::make_shared<const std::vector<engine::Press>>(presses));
  }
  return e;
}

std::shared_ptr<engine::Engine> make_folder(int songs) {
  Settings settings = default_settings();
  settings.bpmSync.on = true;
  auto eng = engine::make_engine(std::filesystem::temp_directory_path() / "tamrix-bench-plan", settings);
  engine::TcState tc;
  tc.fps = fps;
  tc.activeFolderId = "set";
  for (int s = 0; s < songs; ++s) {
    engine::TcMusic m;
    m.id = "m" + std::to_string(s);
    m.folderId = "set";
    m.audio = "a" + std::to_string(s);
    // Songs follow each other without gap or overlap: at 240 s and 30 frames a second song 1
    // starts at frame 7200 and song 2 at 14400.
    m.startFrame = s * song_seconds * fps;
    m.durationFrames = song_seconds * fps;
    tc.music.push_back(m);
    eng->tc_audio_hashes.with([&](auto& map) { map[*m.audio] = song_hash(s); });
    eng->songs.with([&](engine::SongTable& table) {
      // The parsed hash is used without a test, so song_hash must keep to a form that parse
      // accepts.
      table.insert_or_assign(*SongHash::parse(song_hash(s)), make_song(s));
    });
  }
  eng->tc_state.set(std::move(tc));
  return eng;
}

}  // namespace

int main() {
  // As the program does at start.
  tamrix::platform::keep_freed_memory_for_reuse();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  CPU_SET(static_cast<unsigned>(sched_getcpu()), &one);
  const bool pinned = false && sched_setaffinity(0, sizeof one, &one) == 0;
  std::printf("plan rebuild, %d pads x %d targets per song, %.0f s songs at %.0f BPM, %s\n", pads_per_song,
              targets_per_pad, song_seconds, bpm, pinned ? "pinned to one core" : "one thread");
  bool ok = true;
  for (int songs : {15, 30}) {
    auto eng = make_folder(songs);
    // Larger than any real time, so the first run replaces both.
    double best_wall = 1e300, best_cpu = 1e300;
    std::size_t entries = 0;
    // The fastest run is the one least disturbed by the rest of the machine. The two minima are
    // kept separately and may come from different runs.
    for (int run = 0; run < 7; ++run) {
      const double c0 = thread_cpu_ms();
      const auto t0 = Clock::now();
      engine::engine_rebuild(*eng);
      const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      best_wall = std::min(best_wall, wall);
      best_cpu = std::min(best_cpu, thread_cpu_ms() - c0);
      // Read after both times are taken, so fetching the plan is not counted.
      entries = eng->plan.copy()->entries.size();
    }
    // Milliseconds to nanoseconds: 150 ms over 500,000 entries is 300 ns each.
    const double ns_per_entry = best_wall * 1e6 / static_cast<double>(entries);
    std::printf("%2d songs: %7zu entries  %8.1f ms wall  %8.1f ms cpu  %6.1f ns/entry\n", songs, entries,
                best_wall, best_cpu, ns_per_entry);
    // Just the larger folder decides, and exactly 200 ms already misses. A miss changes the
    // printed line, not the exit status.
    if (songs == 30 && best_wall >= 200.0) ok = false;
  }
  std::printf("target (30 songs under 200 ms): %s\n", ok ? "met" : "MISSED");
  return 0;
}
