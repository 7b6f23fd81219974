// Graph runner benchmark: one model file planned at the separation's window shapes (mix
// [1, 2, 343980], spectrogram [1, 4, 2048, 336], or the shapes given), then
//   - one window at a time on one thread,
//   - one window at a time on N threads,
//   - N windows at once, one runner and one thread each,
// each as seconds per window (the best of the rounds after a first run), and the memory of one
// run state: its planned buffers and the peak resident growth per runner while N run at once.
// Lines starting with "result" are read by graph_onnxruntime.sh beside this file.
//
//   bench-graph [MODEL] [--threads N] [--rounds M] [--shape L F T] [--inputs DIR] [--write-inputs DIR]
//               [--reference STEM] [--profile]
// MODEL defaults to the committed hybrid test model. --inputs reads DIR/mix.f32 and DIR/spec.f32
// instead of seeded noise; --write-inputs writes the inputs used there; --reference compares the
// outputs with STEM_spec_out.f32 and STEM_time_out.f32 (relative L2), for example torch's outputs
// written by tools/separator_models/make_separator.py --reference, and with the float64 network's
// STEM_f64_* (--double-reference) when they are there, beside torch's own distance from those. --profile
// instead times every step of one window on one thread and on N (after a first run, summed over the rounds)
// and prints where the time goes: per op kind, per oneDNN implementation, and the costliest steps.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "graph/graph.hpp"
#include "platform/mapped_file.hpp"
#include "platform/process_stats.hpp"
#include "stemjob/model.hpp"

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 0.3f);
  std::vector<float> v(n);
  for (auto& x : v) x = normal(random);
  return v;
}

std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

void write_floats(const fs::path& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

// |got - want| / |want| over all values.
double relative_l2(std::span<const float> got, const std::vector<float>& want) {
  double diff = 0, norm = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    double d = double(got[i]) - want[i];
    diff += d * d;
    norm += double(want[i]) * want[i];
  }
  return std::sqrt(diff / std::max(norm, 1e-300));
}

// Resident and peak resident set of this process, in bytes.
std::pair<double, double> resident_bytes() {
  return {static_cast<double>(tamrix::platform::resident_bytes().value_or(0)),
          static_cast<double>(tamrix::platform::peak_resident_bytes().value_or(0))};
}

// Lowers the peak resident mark to the current size, so the next peak is the runs' own.
void reset_peak() { (void)tamrix::platform::reset_peak_resident(); }

// The step times of `rounds` runs after a first one, as tables of seconds per window.
void print_profile(tamrix::graph::Runner& runner, std::span<const std::span<const float>> inputs,
                   int rounds) {
  using tamrix::graph::StepTime;
  if (auto first = runner.run(inputs); !first)
    std::fprintf(stderr, "%s\n", first.error().c_str()), std::exit(1);
  runner.time_steps(true);
  for (int r = 0; r < rounds; ++r)
    if (auto out = runner.run(inputs); !out) std::fprintf(stderr, "%s\n", out.error().c_str()), std::exit(1);
  std::vector<StepTime> steps = runner.step_times();
  runner.time_steps(false);
  double total = 0, cpu_total = 0;
  for (const auto& t : steps) total += t.seconds / rounds, cpu_total += t.cpu_seconds / rounds;
  std::printf("profile %d thread(s): %.3f s per window (%.3f processor s) in %zu steps\n", runner.threads(),
              total, cpu_total, steps.size());
  struct Sum {
    double seconds = 0, cpu = 0;
    int count = 0;
  };
  auto table = [&](const char* title, auto key_of) {
    std::map<std::string, Sum> sums;
    for (const auto& t : steps) {
      std::string key = key_of(t);
      if (key.empty()) continue;
      sums[key].seconds += t.seconds / rounds;
      sums[key].cpu += t.cpu_seconds / rounds;
      ++sums[key].count;
    }
    std::vector<std::pair<std::string, Sum>> sorted(sums.begin(), sums.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
    std::printf("profile   %s\n", title);
    for (const auto& [key, sum] : sorted)
      if (sum.seconds >= 0.0005 * total)
        std::printf("profile     %8.4f s %5.1f %% %4d x  %s\n", sum.seconds, 100 * sum.seconds / total,
                    sum.count, key.c_str());
  };
  table("per op kind", [](const StepTime& t) { return t.kind; });
  table("per oneDNN primitive and implementation", [](const StepTime& t) {
    return t.implementation.empty() ? std::string() : t.kind + "  " + t.implementation;
  });
  std::vector<const StepTime*> costly;
  for (const auto& t : steps) costly.push_back(&t);
  std::sort(costly.begin(), costly.end(),
            [](const auto* a, const auto* b) { return a->seconds > b->seconds; });
  std::printf("profile   costliest steps\n");
  for (std::size_t k = 0; k < std::min<std::size_t>(30, costly.size()); ++k)
    std::printf("profile     %8.4f s %8.4f cpu s  %s %s %s\n", costly[k]->seconds / rounds,
                costly[k]->cpu_seconds / rounds, costly[k]->label.c_str(), costly[k]->shape.c_str(),
                costly[k]->implementation.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamrix::graph;
  // Each result line as soon as it is known, also into a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path path = fs::path(TAMRIX_TEST_MODELS) / "hybrid.onnx";
  int threads = 4;
  int rounds = 2;
  std::int64_t samples = 343'980, bins = 2'048, frames = 336;
  std::string inputs_dir, write_dir, reference;
  bool profile = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool more = i + 1 < argc;
    if (arg == "--threads" && more) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--rounds" && more) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--shape" && i + 3 < argc) {
      samples = std::atoll(argv[++i]);
      bins = std::atoll(argv[++i]);
      frames = std::atoll(argv[++i]);
    } else if (arg == "--inputs" && more) {
      inputs_dir = argv[++i];
    } else if (arg == "--write-inputs" && more) {
      write_dir = argv[++i];
    } else if (arg == "--reference" && more) {
      reference = argv[++i];
    } else if (arg == "--profile") {
      profile = true;
    } else if (!arg.starts_with("--")) {
      path = arg;
    } else {
      return std::fprintf(stderr, "unknown argument %s\n", argv[i]), 2;
    }
  }
  auto start = std::chrono::steady_clock::now();
  auto mapped = tamrix::platform::MappedFile::open(path);
  if (!mapped) return std::fprintf(stderr, "%s: %s\n", path.c_str(), mapped.error().c_str()), 1;
  auto model = decode_model(mapped->bytes(), tamrix::stemjob::weights_beside(path.parent_path()));
  if (!model) return std::fprintf(stderr, "%s\n", model.error().c_str()), 1;
  auto plan = make_plan(*model, {TensorShape{{1, 2, samples}}, TensorShape{{1, 4, bins, frames}}});
  if (!plan) return std::fprintf(stderr, "%s\n", plan.error().c_str()), 1;
  std::printf("%s planned at [1, 2, %lld] and [1, 4, %lld, %lld] in %.2f s\n", path.c_str(),
              static_cast<long long>(samples), static_cast<long long>(bins), static_cast<long long>(frames),
              seconds_since(start));

  std::vector<float> mix, spec;
  if (!inputs_dir.empty()) {
    mix = read_floats(fs::path(inputs_dir) / "mix.f32");
    spec = read_floats(fs::path(inputs_dir) / "spec.f32");
  } else {
    mix = noise(static_cast<std::size_t>(2 * samples), 1);
    spec = noise(static_cast<std::size_t>(4 * bins * frames), 2);
  }
  if (!write_dir.empty()) {
    write_floats(fs::path(write_dir) / "mix.f32", mix);
    write_floats(fs::path(write_dir) / "spec.f32", spec);
  }
  const std::vector<std::span<const float>> inputs = {mix, spec};
  if (profile) {
    for (int n : {1, threads}) {
      Runner runner(*plan, n);
      print_profile(runner, inputs, rounds);
    }
    return 0;
  }

  // One window at a time on `n` threads: the best round after a first run.
  auto one_window = [&](int n) -> double {
    Runner runner(*plan, n);
    auto first = runner.run(inputs);
    if (!first) std::fprintf(stderr, "%s\n", first.error().c_str()), std::exit(1);
    if (n == 1 && !reference.empty()) {
      const char* names[] = {"_spec_out.f32", "_time_out.f32"};
      for (std::size_t k = 0; k < 2 && k < first->size(); ++k) {
        auto torch = read_floats(reference + names[k]);
        std::span<const float> ours = (*first)[k];
        if (torch.size() != ours.size()) {
          std::printf("reference %s: %zu values, %zu computed\n", names[k] + 1, torch.size(), ours.size());
          continue;
        }
        std::printf("result relative_l2_output_%zu %.3g\n", k, relative_l2(ours, torch));
        // The float64 network's outputs, when written beside torch's: both distances from them.
        auto exact = read_floats(reference + "_f64" + names[k]);
        if (exact.size() != ours.size()) continue;
        double by_runner = relative_l2(ours, exact), by_torch = relative_l2(torch, exact);
        std::printf("result relative_l2_f64_output_%zu %.3g\n", k, by_runner);
        std::printf("result torch_relative_l2_f64_output_%zu %.3g\n", k, by_torch);
        std::printf("result f64_distance_runner_over_torch_output_%zu %.2f\n", k, by_runner / by_torch);
      }
    }
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
      auto t = std::chrono::steady_clock::now();
      auto out = runner.run(inputs);
      if (!out) std::fprintf(stderr, "%s\n", out.error().c_str()), std::exit(1);
      best = std::min(best, seconds_since(t));
    }
    return best;
  };
  double single = one_window(1);
  std::printf("result one_thread_s %.3f\n", single);
  double team = one_window(threads);
  std::printf("result threads_%d_one_window_s %.3f\n", threads, team);

  // N windows at once: each worker makes its runner and runs once before the clock starts, as a
  // separation's workers keep theirs for every window after the first.
  auto [before, peak_before] = resident_bytes();
  reset_peak();
  std::vector<Runner> runners;
  for (int w = 0; w < threads; ++w) runners.emplace_back(*plan, 1);
  std::vector<std::string> errors(static_cast<std::size_t>(threads));
  auto all_at_once = [&]() {
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
      workers.emplace_back([&, w] {
        if (auto out = runners[static_cast<std::size_t>(w)].run(inputs); !out)
          errors[static_cast<std::size_t>(w)] = out.error();
      });
    for (auto& t : workers) t.join();
  };
  all_at_once();
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t = std::chrono::steady_clock::now();
    all_at_once();
    best = std::min(best, seconds_since(t));
  }
  for (const auto& e : errors)
    if (!e.empty()) return std::fprintf(stderr, "%s\n", e.c_str()), 1;
  auto [after, peak] = resident_bytes();
  (void)peak_before;
  (void)after;
  std::printf("result windows_%d_at_once_s_per_window %.3f\n", threads, best / threads);
  std::printf("result run_state_buffers_mb %.1f\n", static_cast<double>(runners[0].state_bytes()) / 1e6);
  std::printf("result peak_resident_growth_per_run_state_mb %.1f\n", (peak - before) / threads / 1e6);
  return 0;
}
