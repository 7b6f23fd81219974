#include <chrono>
#include <cstdio>
#include <utility>

#include "graph/graph.hpp"
#include "stemjob/model.hpp"
#include "text/utf8.hpp"

namespace tamrix::stemjob {
namespace {

// The graph runner behind the network interface. Each thread that runs the network gets its own
// Runner the first time, kept for that thread's later windows; the plan itself is shared.
class GraphNetwork final : public Network {
 public:
  explicit GraphNetwork(std::shared_ptr<const graph::Plan> plan) : plan_(std::move(plan)) {}

  std::expected<std::vector<std::span<const float>>, std::string> run(
      std::span<const float> wave, std::span<const float> spectrogram) const override {
    const std::span<const float> inputs[2] = {wave, spectrogram};
    return runner().run(inputs);
  }

 private:
  graph::Runner& runner() const {
    // Keyed by the plan: a thread that outlives one model and runs the next gets a fresh runner.
    thread_local std::vector<std::pair<const graph::Plan*, std::unique_ptr<graph::Runner>>> runners;
    for (auto& [plan, runner] : runners)
      if (plan == plan_.get()) return *runner;
    runners.emplace_back(plan_.get(), std::make_unique<graph::Runner>(plan_));
    return *runners.back().second;
  }

  std::shared_ptr<const graph::Plan> plan_;
};

}  // namespace

std::expected<StemModel, std::string> load_model(const std::filesystem::path& path) {
  const auto start = std::chrono::steady_clock::now();
  const std::string shown = path.string();
  std::optional<std::filesystem::path> folder;
  if (text::is_valid_utf8(shown))
    folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

  std::expected<graph::Model, std::string> decoded = [&]() -> std::expected<graph::Model, std::string> {
    auto mapped = graph::MappedFile::open(path);
    if (!mapped) return std::unexpected(mapped.error());
    return graph::decode_model(mapped->bytes(), folder);  // the mapping goes once decoded
  }();
  if (!decoded) return std::unexpected("model " + shown + ": " + decoded.error());

  auto plan = graph::make_plan(*decoded,
                               {graph::TensorShape{{1, 2, static_cast<std::int64_t>(stems::kSegmentSamples)}},
                                graph::TensorShape{{1, 4, static_cast<std::int64_t>(stems::kSpecBins),
                                                    static_cast<std::int64_t>(stems::kSpecFrames)}}});
  if (!plan) return std::unexpected("model: " + plan.error());

  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "[Tamrix] stem model ready in %.1f s\n", took);
  return StemModel{std::make_shared<const stems::Spectro>(),
                   std::make_shared<const GraphNetwork>(std::move(*plan))};
}

}  // namespace tamrix::stemjob
