#include "stemjob/model.hpp"

#include <algorithm>
#include <atomic>
#include <functional>

#include "stems/workers.hpp"

namespace tamrix::stemjob {
namespace {

// A worker's inputs to the network and the spectrogram pair's working memory, kept from one
// window to the next on the same thread: allocating and zeroing these tens of megabytes anew
// for every window made the workers fault pages in side by side and stall one another.
struct RunScratch {
  std::vector<float> wave;
  std::vector<float> spec;
  std::vector<stems::SpectroScratch> spectro;  // one for each task of the spectrogram pair
};

RunScratch& run_scratch() {
  thread_local RunScratch scratch;
  return scratch;
}

using SpectroItem = std::function<std::expected<void, std::string>(std::size_t item, stems::SpectroScratch&)>;

// Items 0 .. count - 1 of the spectrogram pair on up to `threads` tasks, task k taking items k,
// k + tasks, … in its own scratch. Between two runs of the network, this is all the work of a
// window, and its cores would otherwise wait on one thread. The first error in item order.
std::expected<void, std::string> on_window_threads(std::size_t count, unsigned threads, RunScratch& scratch,
                                                   const SpectroItem& item) {
  const std::size_t tasks = std::clamp<std::size_t>(threads, 1, count);
  if (scratch.spectro.size() < tasks) scratch.spectro.resize(tasks);
  std::vector<std::expected<void, std::string>> results(count);
  std::atomic<bool> failed{false};
  const auto task = [&](std::size_t k) {
    for (std::size_t i = k; i < count; i += tasks) {
      try {
        results[i] = item(i, scratch.spectro[k]);
      } catch (...) {
        // The item's own slot keeps the fault's text; `failed` holds when even that finds no room.
        try {
          results[i] = std::unexpected(stems::fault_text(std::current_exception()));
        } catch (...) {
          failed.store(true, std::memory_order_relaxed);
        }
      }
    }
  };
  if (tasks == 1)
    task(0);  // on the worker itself: no thread to start
  else
    stems::run_tasks(tasks, task);
  for (auto& r : results)
    if (!r) return r;
  if (failed.load(std::memory_order_relaxed)) return std::unexpected(std::string("internal error"));
  return {};
}

}  // namespace

std::expected<std::vector<float>, std::string> run_model(const StemModel& model, std::span<const float> left,
                                                         std::span<const float> right, unsigned threads) {
  if (left.size() != stems::kSegmentSamples || right.size() != stems::kSegmentSamples)
    return std::unexpected(std::string("model run: windows of ") + std::to_string(left.size()) + " and " +
                           std::to_string(right.size()) + " samples");
  RunScratch& scratch = run_scratch();
  std::vector<float>& wave = scratch.wave;
  wave.resize(kWaveInputValues);
  std::copy(left.begin(), left.end(), wave.begin());
  std::copy(right.begin(), right.end(), wave.begin() + static_cast<std::ptrdiff_t>(stems::kSegmentSamples));
  scratch.spec.resize(stems::kSpecValues);
  const std::span<const float> sides[2] = {left, right};
  if (auto spec = on_window_threads(2, threads, scratch,
                                    [&](std::size_t side, stems::SpectroScratch& own) {
                                      return model.spectro->spec_channel_into(sides[side], side, scratch.spec,
                                                                              own);
                                    });
      !spec)
    return std::unexpected("model run: " + spec.error());

  auto outputs = model.network->run(wave, scratch.spec, threads);
  if (!outputs) return std::unexpected("model run: " + outputs.error());
  if (outputs->size() < 2) return std::unexpected(std::string("model: 2 outputs expected"));
  const std::span<const float> spectral = (*outputs)[0];
  const std::span<const float> time = (*outputs)[1];
  if (spectral.size() != kSpectralOutputValues || time.size() != kTimeOutputValues)
    return std::unexpected("model: unexpected output sizes " + std::to_string(spectral.size()) + " " +
                           std::to_string(time.size()));

  // The inverse of each source channel (source-major, then left and right) added into its time
  // branch: eight independent channels.
  std::vector<float> out(time.begin(), time.end());
  if (auto added = on_window_threads(
          2 * stems::kSources, threads, scratch,
          [&](std::size_t channel, stems::SpectroScratch& own) {
            const auto re = spectral.subspan(2 * channel * stems::kSpecBlock, stems::kSpecBlock);
            const auto im = spectral.subspan((2 * channel + 1) * stems::kSpecBlock, stems::kSpecBlock);
            const std::span<float> target(out.data() + channel * stems::kSegmentSamples,
                                          stems::kSegmentSamples);
            return model.spectro->ispec_add(re, im, target, own);
          });
      !added)
    return std::unexpected("model run: " + added.error());
  return out;
}

stems::ThreadedSeparationModel model_callable(const StemModel& model) {
  return [model](std::span<const float> left, std::span<const float> right, unsigned threads) {
    return run_model(model, left, right, threads);
  };
}

}  // namespace tamrix::stemjob
