// Times the parameter index of generated Resolume compositions of L layers x C clips with
// effects (every layer with a Transform and a Blur, every occupied clip with one effect), and
// the whole composition reader, at several sizes to show the time grows linearly with the
// number of parameters.
//
// Target: indexing 50 layers x 100 clips in under 50 ms.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resolume/composition.hpp"
#include "resparam/param_index.hpp"
#include "compositions/compositions.hpp"
#include "records/json.hpp"
#include "records/json_tree.hpp"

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

// Best of a few runs: the least disturbed by the rest of the machine.
template <class F>
Timing best_ms(int runs, F&& f) {
  Timing best;
  for (int r = 0; r < runs; ++r) {
    const double c0 = thread_cpu_ms();
    const auto t0 = Clock::now();
    f();
    best.wall = std::min(best.wall, ms_since(t0));
    best.cpu = std::min(best.cpu, thread_cpu_ms() - c0);
  }
  return best;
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

}  // namespace

// Usage: bench-composition [LAYERS CLIPS] (one size only, for profiling).
int main(int argc, char** argv) {
  struct Size {
    std::size_t layers, clips;
  };
  std::vector<Size> sizes = {{10, 25}, {25, 50}, {50, 100}, {100, 100}, {100, 200}};
  if (argc == 3) sizes = {{std::strtoul(argv[1], nullptr, 10), std::strtoul(argv[2], nullptr, 10)}};
  std::printf("%-9s %9s %9s %10s %10s %10s %11s %10s %10s %10s\n", "size", "entries", "params", "index ms",
              "(cpu ms)", "ns/entry", "reader ms", "visit ms", "text MB", "parse ms");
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

    // The results are dropped outside the timed part: freeing them is not part of reading.
    std::size_t entries = 0;
    std::vector<resparam::ParamIndex> indexes(5);
    const Timing index_ms = best_ms(5, [&, r = 0]() mutable {
      indexes[r] = resparam::index_composition(doc);
      entries = indexes[r++].size();
    });
    indexes.clear();
    std::size_t params = 0;
    std::vector<resolume::Composition> comps(5);
    const Timing reader_ms = best_ms(5, [&, r = 0]() mutable {
      comps[r] = resolume::parse_composition(doc);
      params = comps[r++].nParams;
    });
    comps.clear();
    const Timing parse_ms = best_ms(3, [&] {
      auto t = json::Tree::parse(text);
      if (!t) std::printf("parse failed: %s\n", t.error().c_str());
    });
    std::size_t values = 0;
    const Timing visit_ms = best_ms(3, [&] { values = visit_all(doc); });
    char name[32];
    std::snprintf(name, sizeof name, "%zux%zu", s.layers, s.clips);
    std::printf("%-9s %9zu %9zu %10.2f %10.2f %10.1f %11.2f %10.2f %10.1f %10.2f\n", name, entries, params,
                index_ms.wall, index_ms.cpu, index_ms.cpu * 1e6 / static_cast<double>(entries),
                reader_ms.wall, visit_ms.wall, static_cast<double>(text.size()) / 1e6, parse_ms.wall);
    if (values == 0) std::printf("empty document\n");
  }
  std::printf(
      "target: index of 50x100 under 50 ms, ns/entry about constant (ns/entry from processor time);\n"
      "reader ms: the whole composition reader, index included; parse ms: the reply's text into the\n"
      "document both read; visit ms: one pass over every value of the document, the floor for any\n"
      "reader of it\n");
  return 0;
}
