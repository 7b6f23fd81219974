#pragma once
// A network of the test's own making behind the runner's interface: it answers every window
// with outputs the test scripts, so the model callable and the stems job can be driven without
// a model file.
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "stemjob/model.hpp"

namespace tamrix::test {

class ScriptedNetwork final : public stemjob::Network {
 public:
  using Outputs = std::vector<std::vector<float>>;
  using Script = std::function<std::expected<Outputs, std::string>(std::span<const float> wave,
                                                                   std::span<const float> spectrogram)>;

  explicit ScriptedNetwork(Script script) : script_(std::move(script)) {}

  std::expected<std::vector<std::span<const float>>, std::string> run(std::span<const float> wave,
                                                                      std::span<const float> spectrogram,
                                                                      unsigned) const override {
    ++runs;
    auto out = script_(wave, spectrogram);
    if (!out) return std::unexpected(out.error());
    // Outputs stay valid until this thread's next run, as the real runner's do.
    thread_local Outputs kept;
    kept = std::move(*out);
    std::vector<std::span<const float>> spans;
    for (const auto& o : kept) spans.emplace_back(o);
    return spans;
  }

  // Nothing is kept between runs but the last outputs.
  void release_run_states() const override {}
  std::size_t run_states() const override { return 0; }

  mutable std::atomic<int> runs{0};

 private:
  Script script_;
};

// Outputs of the right sizes, all zero: the sources of every window are silent.
inline ScriptedNetwork::Outputs silent_outputs() {
  return {std::vector<float>(stemjob::kSpectralOutputValues), std::vector<float>(stemjob::kTimeOutputValues)};
}

inline std::shared_ptr<const stemjob::StemModel> scripted_model(std::shared_ptr<ScriptedNetwork> network) {
  static const auto spectro = std::make_shared<const stems::Spectro>();
  return std::make_shared<const stemjob::StemModel>(stemjob::StemModel{spectro, std::move(network)});
}

}  // namespace tamrix::test
