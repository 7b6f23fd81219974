// Times the parameter index of generated Resolume compositions of L layers x C clips with
// effects (every layer with a Transform and a Blur, every occupied clip with one effect), and
// the whole composition reader, at several sizes to show the time grows linearly with the
// number of parameters. Then the reader on replies of unusual shape (many layers and groups;
// transport controls nested in transport controls), each at two sizes, to show the time per
// byte of reply stays the same as the reply grows. Then the watcher's repeated polls of one
// composition at each size: each poll all the work of one (its reply read into the one kept
// document, the whole reader run on it, the open composition replaced), the first poll apart.
//
// Target: indexing 50 layers x 100 clips in under 50 ms.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "resolume/composition.hpp"
#include "resparam/param_index.hpp"
#include "compositions/compositions.hpp"
#include "compositions/hostile.hpp"
#include "json/json.hpp"
#include "json/json_tree.hpp"
#include "platform/memory.hpp"
#include "platform/process_stats.hpp"
#include "resnet/web_client.hpp"

namespace {

using namespace tamrix;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Timing {
  double wall = 1e300;  // best wall-clock time of the runs
  double cpu = 1e300;   // best processor time of this thread
};

// Best of a few runs: the least disturbed by the rest of the machine. `first` is the first run's
// wall-clock time, the one that finds the most memory never used by this process.
struct Timings {
  Timing best;
  double first = 0.0;
};

// `f` is timed, `after` (putting its result aside) is not.
template <class F, class After>
Timings best_ms(int runs, F&& f, After&& after) {
  Timings t;
  for (int r = 0; r < runs; ++r) {
    const double c0 = thread_cpu_ms();
    const auto t0 = Clock::now();
    f();
    const double wall = ms_since(t0);
    t.best.wall = std::min(t.best.wall, wall);
    t.best.cpu = std::min(t.best.cpu, thread_cpu_ms() - c0);
    if (r == 0) t.first = wall;
    after();
  }
  return t;
}

template <class F>
Timing best_ms(int runs, F&& f) {
  return best_ms(runs, std::forward<F>(f), [] {}).best;
}

std::string load_average() {
  std::istringstream in(tamrix::platform::load_average_line());
  std::string a, b, c;
  if (!(in >> a >> b >> c)) return "unknown";
  return a + " " + b + " " + c;
}

// Minor page faults of this thread so far: each is a page of fresh memory touched (2 MiB for a
// huge page, 4 KiB for any other).
long thread_minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

struct PollTiming {
  double mb = 0.0;
  double first = 0.0;  // wall ms of the first poll, into a document of fresh memory
  Timing steady;       // best of the later polls, into the same document
  long faults = -1;    // fewest page faults of a later poll
};

// One composition polled again and again as the watcher polls it: one reply memory kept for
// all its polls, and the open composition replaced by each new one.
struct PollSeries {
  std::string name;
  std::string text;  // the reply, as the web server sends it every time
  resnet::ReplyMemory memory;
  std::shared_ptr<const resolume::Composition> open;
  PollTiming t;
  bool failed = false;
};

// One poll, all of it but the transfer, which stands as a copy of the reply's bytes into the
// kept body: the document emptied, the body checked and read into it, the composition reader
// run on the document, the new composition put in place of the open one and the old one
// freed, as the web client does it. The text is read in full on every poll, as the watcher
// does; it does not pass over a reply that did not change.
void poll_once(PollSeries& s, bool first) {
  const long f0 = thread_minor_faults();
  const double c0 = thread_cpu_ms();
  const auto t0 = Clock::now();
  s.memory.doc.clear();
  s.memory.body.clear();
  s.memory.body.append(s.text);
  const auto read = resnet::read_reply_body(s.memory);
  if (!read) {
    std::printf("%s: read failed: %s\n", s.name.c_str(), read.error().c_str());
    s.failed = true;
    return;
  }
  auto comp = std::make_shared<const resolume::Composition>(resolume::parse_composition(s.memory.doc.root()));
  s.open.swap(comp);
  comp.reset();
  const double wall = ms_since(t0);
  const double cpu = thread_cpu_ms() - c0;
  const long faults = thread_minor_faults() - f0;
  if (first) {
    s.t.first = wall;
  } else {
    s.t.steady.wall = std::min(s.t.steady.wall, wall);
    s.t.steady.cpu = std::min(s.t.steady.cpu, cpu);
    s.t.faults = s.t.faults < 0 ? faults : std::min(s.t.faults, faults);
  }
}

// The polls of all sizes in rounds, one poll of each size a round, so that the load of the
// rest of the machine, which comes and goes over seconds, falls on every size alike instead of
// on whichever size was polled while it lasted. Between two polls of one size the others run,
// as the rest of the program runs between two polls of the watcher.
void time_polls(std::vector<PollSeries>& series, int polls) {
  for (PollSeries& s : series) s.t.mb = static_cast<double>(s.text.size()) / 1e6;
  for (int p = 0; p < polls; ++p)
    for (PollSeries& s : series)
      if (!s.failed) poll_once(s, p == 0);
}

// Visits every value of the document once, without recursion: the least any reader of the
// whole document costs on this machine, printed beside the index time for comparison.
std::size_t visit_all(json::Node doc) {
  std::size_t n = 0;
  std::vector<json::Node> pending{doc};
  while (!pending.empty()) {
    const json::Node v = pending.back();
    pending.pop_back();
    ++n;
    for (std::size_t i = 0; i < v.size(); ++i) pending.push_back(v.at(i));
  }
  return n;
}

// The whole reader on one reply text, best of three runs.
void time_shape(const char* shape, const std::string& text) {
  auto parsed = json::Tree::parse(text);
  if (!parsed) {
    std::printf("%-22s parse failed: %s\n", shape, parsed.error().c_str());
    return;
  }
  std::size_t entries = 0;
  resolume::Composition comp, previous;
  const Timing t = best_ms(
                       3, [&] { comp = resolume::parse_composition(parsed->root()); },
                       [&] {
                         entries = comp.index.size();
                         previous = std::move(comp);
                       })
                       .best;
  std::printf("%-22s %10.2f %10zu %10zu %11.2f %11.1f\n", shape, static_cast<double>(text.size()) / 1e6,
              previous.layers.size(), entries, t.wall, t.cpu * 1e6 / static_cast<double>(text.size()));
}

void time_shapes() {
  std::printf("\n%-22s %10s %10s %10s %11s %11s\n", "reply shape", "text MB", "layers", "entries",
              "reader ms", "ns/byte");
  for (const std::size_t layers : {10'000, 40'000}) {
    char name[40];
    std::snprintf(name, sizeof name, "layers+groups %zu", layers);
    time_shape(name, compositions::many_layers_text(layers));
  }
  for (const std::size_t options : {7'500, 30'000}) {
    char name[40];
    std::snprintf(name, sizeof name, "nested transport %zu", options);
    time_shape(name, compositions::nested_transport_text(6, options));
  }
  for (const std::size_t options : {10, 40}) {
    char name[40];
    std::snprintf(name, sizeof name, "through effects %zu", options);
    time_shape(name, compositions::nested_transport_effects_text(4, options));
  }
  std::printf(
      "layers+groups: as many layers as groups / 2, each group listing two layers by id;\n"
      "nested transport: transport controls nested 6 deep around one choice of N options;\n"
      "through effects: 16 nested doublings (4 in each of 4 nested effects) around N options,\n"
      "which the index's bounds cut off (its time is bounded, not per byte);\n"
      "ns/byte (from processor time) about the same at both sizes of a shape\n");
}

}  // namespace

// Usage: bench-composition [LAYERS CLIPS] (one size only, for profiling).
int main(int argc, char** argv) {
  // The allocator keeps freed blocks for reuse, as the program sets it at its start.
  tamrix::platform::keep_freed_memory_for_reuse();
  struct Size {
    std::size_t layers, clips;
  };
  std::vector<Size> sizes = {{10, 25}, {25, 100}, {50, 100}, {100, 100}, {200, 100}};
  if (argc == 3) sizes = {{std::strtoul(argv[1], nullptr, 10), std::strtoul(argv[2], nullptr, 10)}};
  std::printf("load average at the start: %s\n", load_average().c_str());
  std::vector<PollSeries> polls;
  polls.reserve(sizes.size());
  std::printf("%-9s %9s %9s %10s %10s %10s %10s %11s %10s %10s %10s\n", "size", "entries", "params",
              "index ms", "(cpu ms)", "ns/entry", "first ms", "reader ms", "visit ms", "text MB", "parse ms");
  for (const Size s : sizes) {
    compositions::Spec spec;
    spec.layers = s.layers;
    spec.clips = s.clips;
    spec.groups = 2;
    const std::string text = json::dump(compositions::make_composition(spec));
    // The document as the web client reads it from the reply.
    auto parsed = json::Tree::parse(text);
    if (!parsed) {
      std::printf("parse failed: %s\n", parsed.error().c_str());
      return 1;
    }
    const json::Node doc = parsed->root();

    // As in the program, the previous result stays alive while the next is built (the open
    // composition is replaced only by a complete new one) and is freed outside the timed part:
    // freeing is not part of reading.
    std::size_t entries = 0;
    resparam::ParamIndex index, previous_index;
    const Timings index_ms = best_ms(
        5, [&] { index = resparam::index_composition(doc); },
        [&] {
          entries = index.size();
          previous_index = std::move(index);
        });
    previous_index = {};
    std::size_t params = 0;
    resolume::Composition comp, previous_comp;
    const Timing reader_ms = best_ms(
                                 5, [&] { comp = resolume::parse_composition(doc); },
                                 [&] {
                                   params = comp.nParams;
                                   previous_comp = std::move(comp);
                                 })
                                 .best;
    previous_comp = {};
    const Timing parse_ms = best_ms(3, [&] {
      auto t = json::Tree::parse(text);
      if (!t) std::printf("parse failed: %s\n", t.error().c_str());
    });
    std::size_t values = 0;
    const Timing visit_ms = best_ms(3, [&] { values = visit_all(doc); });
    char name[32];
    std::snprintf(name, sizeof name, "%zux%zu", s.layers, s.clips);
    std::printf("%-9s %9zu %9zu %10.2f %10.2f %10.1f %10.2f %11.2f %10.2f %10.1f %10.2f\n", name, entries,
                params, index_ms.best.wall, index_ms.best.cpu,
                index_ms.best.cpu * 1e6 / static_cast<double>(entries), index_ms.first, reader_ms.wall,
                visit_ms.wall, static_cast<double>(text.size()) / 1e6, parse_ms.wall);
    if (values == 0) std::printf("empty document\n");
    PollSeries& series = polls.emplace_back();
    series.name = name;
    series.text = text;
  }
  time_polls(polls, 16);
  std::printf(
      "target: index of 50x100 under 50 ms, ns/entry about constant (ns/entry from processor time);\n"
      "first ms: the first index of a size, in memory this process has not used before;\n"
      "reader ms: the whole composition reader, index included; parse ms: the reply's text into the\n"
      "document both read; visit ms: one pass over every value of the document, the floor for any\n"
      "reader of it\n");

  std::printf("\n%-9s %9s %14s %10s %10s %10s %9s %12s\n", "polls", "text MB", "first poll ms", "poll ms",
              "(cpu ms)", "ns/byte", "x least", "faults/poll");
  double least = 1e300, most = 0.0;
  for (const PollSeries& s : polls) {
    const double per_byte = s.t.steady.cpu / s.t.mb;
    least = std::min(least, per_byte);
    most = std::max(most, per_byte);
  }
  for (const PollSeries& s : polls) {
    const PollTiming& p = s.t;
    const double per_byte = p.steady.cpu / p.mb;
    std::printf("%-9s %9.1f %14.2f %10.2f %10.2f %10.2f %9.2f %12ld\n", s.name.c_str(), p.mb, p.first,
                p.steady.wall, p.steady.cpu, per_byte, per_byte / least, p.faults);
  }
  std::printf(
      "repeated polls of one composition, each the whole of a watcher's poll but the transfer: its\n"
      "reply read into one kept document, the composition reader run on it, the open composition\n"
      "replaced and the old one freed (best of 15 after the first; ns/byte from processor time);\n"
      "the sizes polled in turn, one poll each a round; first poll: into fresh memory, apart;\n"
      "faults/poll: the fewest page faults of a later poll (pages of fresh memory it touched).\n"
      "largest over smallest ns/byte: %.2f (target at most 1.25)\n",
      most / least);
  std::printf("load average at the end: %s\n", load_average().c_str());
  if (argc != 3) time_shapes();
  return 0;
}
