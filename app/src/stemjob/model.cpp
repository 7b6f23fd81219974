#include "stemjob/model.hpp"

#include <algorithm>

namespace tamrix::stemjob {
namespace {

// A worker's inputs to the network and the spectrogram pair's working memory, kept from one
// window to the next on the same thread: allocating and zeroing these tens of megabytes anew
// for every window made the workers fault pages in side by side and stall one another.
struct RunScratch {
  std::vector<float> wave;
  std::vector<float> spec;
  stems::SpectroScratch spectro;
};

RunScratch& run_scratch() {
  thread_local RunScratch scratch;
  return scratch;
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
  if (auto spec = model.spectro->spec_cac_into(left, right, scratch.spec, scratch.spectro); !spec)
    return std::unexpected("model run: " + spec.error());

  auto outputs = model.network->run(wave, scratch.spec, threads);
  if (!outputs) return std::unexpected("model run: " + outputs.error());
  if (outputs->size() < 2) return std::unexpected(std::string("model: 2 outputs expected"));
  const std::span<const float> spectral = (*outputs)[0];
  const std::span<const float> time = (*outputs)[1];
  if (spectral.size() != kSpectralOutputValues || time.size() != kTimeOutputValues)
    return std::unexpected("model: unexpected output sizes " + std::to_string(spectral.size()) + " " +
                           std::to_string(time.size()));

  std::vector<float> out(time.begin(), time.end());
  for (std::size_t s = 0; s < stems::kSources; ++s) {
    for (std::size_t c = 0; c < 2; ++c) {
      const auto re = spectral.subspan((4 * s + 2 * c) * stems::kSpecBlock, stems::kSpecBlock);
      const auto im = spectral.subspan((4 * s + 2 * c + 1) * stems::kSpecBlock, stems::kSpecBlock);
      const std::span<float> target(out.data() + (2 * s + c) * stems::kSegmentSamples,
                                    stems::kSegmentSamples);
      if (auto added = model.spectro->ispec_add(re, im, target, scratch.spectro); !added)
        return std::unexpected("model run: " + added.error());
    }
  }
  return out;
}

stems::ThreadedSeparationModel model_callable(const StemModel& model) {
  return [model](std::span<const float> left, std::span<const float> right, unsigned threads) {
    return run_model(model, left, right, threads);
  };
}

}  // namespace tamrix::stemjob
