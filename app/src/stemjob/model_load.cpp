#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

#include "graph/graph.hpp"
#include "platform/mapped_file.hpp"
#include "stemjob/model.hpp"
#include "text/utf8.hpp"

namespace tamrix::stemjob {
namespace {

// Runners not held by any thread (those of workers that have ended, kept for the next
// workers), and the count of every runner of the network that exists, held or kept.
struct RunnerPool {
  std::mutex lock;
  std::vector<std::unique_ptr<graph::Runner>> idle;
  std::size_t live = 0;
};

// One thread's runner of one network. When the thread ends, the runner goes back to its
// network's pool (when the network is still there), so the workers of the next song start
// with buffers already made and touched instead of paying the first window again.
struct HeldRunner {
  HeldRunner(const RunnerPool* owner, std::weak_ptr<RunnerPool> home, std::unique_ptr<graph::Runner> held)
      : key(owner), pool(std::move(home)), runner(std::move(held)) {}
  HeldRunner(HeldRunner&&) noexcept = default;
  HeldRunner& operator=(HeldRunner&&) noexcept = default;
  ~HeldRunner() {
    if (!runner) return;
    if (const std::shared_ptr<RunnerPool> home = pool.lock()) {
      try {
        std::lock_guard hold(home->lock);
        try {
          home->idle.push_back(std::move(runner));
        } catch (...) {
          --home->live;  // no room to keep it: the runner is freed with the thread
        }
      } catch (...) {
        // The lock itself failed: the runner is freed with the thread.
      }
    }
  }

  const RunnerPool* key;
  std::weak_ptr<RunnerPool> pool;
  std::unique_ptr<graph::Runner> runner;
};

// The runners this thread holds, one per network it has run.
std::vector<HeldRunner>& held_runners() {
  thread_local std::vector<HeldRunner> held;
  return held;
}

// The graph runner behind the network interface. Each thread that runs the network holds one
// Runner for as long as it lives (its outputs stay valid until that thread's next run), taken
// from the pool of runners left by ended threads, or made when the pool is empty; the plan
// itself is shared.
class GraphNetwork final : public Network {
 public:
  explicit GraphNetwork(std::shared_ptr<const graph::Plan> plan)
      : plan_(std::move(plan)), pool_(std::make_shared<RunnerPool>()) {}

  std::expected<std::vector<std::span<const float>>, std::string> run(std::span<const float> wave,
                                                                      std::span<const float> spectrogram,
                                                                      unsigned threads) const override {
    const std::span<const float> inputs[2] = {wave, spectrogram};
    graph::Runner& own = runner();
    own.set_threads(static_cast<int>(std::min(threads, 1024u)));
    return own.run(inputs);
  }

  void release_run_states() const override {
    std::vector<HeldRunner>& held = held_runners();
    std::unique_ptr<graph::Runner> own;
    const auto mine =
        std::find_if(held.begin(), held.end(), [&](const HeldRunner& h) { return h.key == pool_.get(); });
    if (mine != held.end()) {
      own = std::move(mine->runner);
      held.erase(mine);
    }
    std::vector<std::unique_ptr<graph::Runner>> idle;
    {
      std::lock_guard hold(pool_->lock);
      idle.swap(pool_->idle);
      pool_->live -= idle.size() + (own ? 1 : 0);
    }
    // Freed here, outside the lock: a worker starting meanwhile is not held up by it.
  }

  std::size_t run_states() const override {
    std::lock_guard hold(pool_->lock);
    return pool_->live;
  }

 private:
  graph::Runner& runner() const {
    // Keyed by the pool, which lives exactly as long as this network: a thread that outlives
    // one model and runs the next gets a runner of the next.
    std::vector<HeldRunner>& held = held_runners();
    // Runners of networks that are gone are freed; a live pool's address is its own.
    std::erase_if(held, [](const HeldRunner& h) { return h.pool.expired(); });
    for (HeldRunner& h : held)
      if (h.key == pool_.get()) return *h.runner;
    held.reserve(held.size() + 1);  // so that a runner once taken or made is never dropped uncounted
    std::unique_ptr<graph::Runner> taken;
    {
      std::lock_guard hold(pool_->lock);
      if (!pool_->idle.empty()) {
        taken = std::move(pool_->idle.back());
        pool_->idle.pop_back();
      }
    }
    if (!taken) {
      taken = std::make_unique<graph::Runner>(plan_);
      std::lock_guard hold(pool_->lock);
      ++pool_->live;
    }
    held.emplace_back(pool_.get(), pool_, std::move(taken));
    return *held.back().runner;
  }

  std::shared_ptr<const graph::Plan> plan_;
  std::shared_ptr<RunnerPool> pool_;
};

}  // namespace

std::expected<StemModel, std::string> load_model(const std::filesystem::path& path, platform::Clock& clock) {
  const auto start = clock.now();
  const std::string shown = path.string();
  std::optional<std::filesystem::path> folder;
  if (text::is_valid_utf8(shown))
    folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

  std::expected<graph::Model, std::string> decoded = [&]() -> std::expected<graph::Model, std::string> {
    auto mapped = platform::MappedFile::open(path);
    if (!mapped) return std::unexpected(mapped.error());
    // The mapping goes once decoded.
    return graph::decode_model(mapped->bytes(), folder ? weights_beside(*folder) : graph::WeightsReader{});
  }();
  if (!decoded) return std::unexpected("model " + shown + ": " + decoded.error());

  auto plan = graph::make_plan(*decoded,
                               {graph::TensorShape{{1, 2, static_cast<std::int64_t>(stems::kSegmentSamples)}},
                                graph::TensorShape{{1, 4, static_cast<std::int64_t>(stems::kSpecBins),
                                                    static_cast<std::int64_t>(stems::kSpecFrames)}}});
  if (!plan) return std::unexpected("model: " + plan.error());

  const double took = std::chrono::duration<double>(clock.now() - start).count();
  std::fprintf(stderr, "[Tamrix] stem model ready in %.1f s\n", took);
  return StemModel{std::make_shared<const stems::Spectro>(),
                   std::make_shared<const GraphNetwork>(std::move(*plan))};
}

graph::WeightsReader weights_beside(std::filesystem::path folder) {
  return [folder = std::move(folder)](const std::filesystem::path& location, std::int64_t offset,
                                      std::int64_t length) -> std::expected<std::string, std::string> {
    const std::filesystem::path path = folder / location;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::unexpected("cannot open weights file " + path.string());
    file.seekg(0, std::ios::end);
    auto size = static_cast<std::int64_t>(file.tellg());
    if (length < 0) length = size - offset;
    if (offset < 0 || length < 0 || offset + length > size)
      return std::unexpected("weights file " + path.string() + " is too short");
    std::string bytes(static_cast<std::size_t>(length), '\0');
    file.seekg(offset);
    file.read(bytes.data(), length);
    if (!file) return std::unexpected("cannot read weights file " + path.string());
    return bytes;
  };
}

}  // namespace tamrix::stemjob
