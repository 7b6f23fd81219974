// Graph runner benchmark: the committed hybrid test model planned at the separation's real
// window shapes (mix [1, 2, 343980], spectrogram [1, 4, 2048, 336]), then segments run on one
// worker and on several at once, each worker owning a Runner over the one shared plan. Prints the
// planning time, the seconds per segment and the segments per second of each worker count.
//
//   bench-graph [--workers N] [--segments-per-worker M]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "graph/graph.hpp"

namespace {

constexpr std::int64_t kSamples = 343'980;
constexpr std::int64_t kBins = 2'048;
constexpr std::int64_t kFrames = 336;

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

}  // namespace

int main(int argc, char** argv) {
  int workers = 4;
  int per_worker = 2;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--workers") workers = std::atoi(argv[i + 1]);
    if (std::string_view(argv[i]) == "--segments-per-worker") per_worker = std::atoi(argv[i + 1]);
  }
  using namespace tamrix::graph;
  const std::filesystem::path path = std::filesystem::path(TAMRIX_TEST_MODELS) / "hybrid.onnx";
  auto start = std::chrono::steady_clock::now();
  auto mapped = MappedFile::open(path);
  if (!mapped) return std::fprintf(stderr, "%s: %s\n", path.c_str(), mapped.error().c_str()), 1;
  auto model = decode_model(mapped->bytes(), path.parent_path());
  if (!model) return std::fprintf(stderr, "%s\n", model.error().c_str()), 1;
  auto plan = make_plan(*model, {TensorShape{{1, 2, kSamples}}, TensorShape{{1, 4, kBins, kFrames}}});
  if (!plan) return std::fprintf(stderr, "%s\n", plan.error().c_str()), 1;
  std::printf("hybrid test model planned at [1, 2, %lld] and [1, 4, %lld, %lld] in %.2f s\n",
              static_cast<long long>(kSamples), static_cast<long long>(kBins),
              static_cast<long long>(kFrames), seconds_since(start));

  const auto mix = noise(static_cast<std::size_t>(2 * kSamples), 1);
  const auto spec = noise(static_cast<std::size_t>(4 * kBins * kFrames), 2);
  for (int n : {1, workers}) {
    std::vector<std::thread> threads;
    std::vector<std::string> errors(static_cast<std::size_t>(n));
    // Each worker makes its Runner and runs one segment before the clock starts, as a
    // separation's workers keep theirs for every segment after the first.
    start = std::chrono::steady_clock::now();
    std::vector<Runner> runners;
    for (int w = 0; w < n; ++w) runners.emplace_back(*plan);
    std::printf("%d worker%s: runners made in %.2f s\n", n, n == 1 ? "" : "s", seconds_since(start));
    std::vector<std::span<const float>> inputs = {mix, spec};
    start = std::chrono::steady_clock::now();
    for (auto& runner : runners)
      if (auto out = runner.run(inputs); !out) return std::fprintf(stderr, "%s\n", out.error().c_str()), 1;
    std::printf("%d worker%s: first segment of each, one after another: %.2f s\n", n, n == 1 ? "" : "s",
                seconds_since(start));
    start = std::chrono::steady_clock::now();
    for (int w = 0; w < n; ++w) {
      threads.emplace_back([&, w] {
        for (int k = 0; k < per_worker; ++k)
          if (auto out = runners[static_cast<std::size_t>(w)].run(inputs); !out) {
            errors[static_cast<std::size_t>(w)] = out.error();
            return;
          }
      });
    }
    for (auto& t : threads) t.join();
    double wall = seconds_since(start);
    for (const auto& e : errors)
      if (!e.empty()) return std::fprintf(stderr, "%s\n", e.c_str()), 1;
    int segments = n * per_worker;
    std::printf("%d worker%s: %d segments in %.2f s, %.2f s per segment per worker, %.3f segments/s\n", n,
                n == 1 ? "" : "s", segments, wall, wall / per_worker, segments / wall);
  }
  return 0;
}
