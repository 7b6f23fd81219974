#pragma once
// The separation model: the network loaded from its ONNX file into a shared, read-only plan,
// and the model callable that runs one stereo window through it and turns the network's two
// outputs into the four sources' samples.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "graph/graph.hpp"
#include "platform/clock.hpp"
#include "stems/separate.hpp"
#include "stems/spectro.hpp"

namespace tamrix::stemjob {

// Input 0: [1, 2, 343980], the window's left then right samples. Input 1: [1, 4, 2048, 336],
// its complex-as-channels spectrogram.
inline constexpr std::size_t kWaveInputValues = 2 * stems::kSegmentSamples;
// Output 0: the spectral branch, [1, 4, 4, 2048, 336]; output 1: the time branch, [1, 4, 2, 343980].
inline constexpr std::size_t kSpectralOutputValues = stems::kSources * stems::kSpecValues;
inline constexpr std::size_t kTimeOutputValues = stems::kModelOutputValues;

// A runnable network with its two input shapes fixed. run may be called from several threads at
// once; each thread runs on its own state (buffers kept for that thread's later runs), the run
// itself on `threads` threads. The outputs are in graph order and stay valid until the calling
// thread's next run. The same inputs on the same `threads` give the same outputs; on another
// thread count they agree to rounding only (oneDNN's gemm may split a sum over its threads).
class Network {
 public:
  virtual ~Network() = default;
  virtual std::expected<std::vector<std::span<const float>>, std::string> run(
      std::span<const float> wave, std::span<const float> spectrogram, unsigned threads) const = 0;
  // Frees the run states kept for later runs: those left by threads that have ended and the
  // calling thread's own. A thread that is running keeps its own until it ends; the next run
  // on a thread without one makes a new state (and pays for touching its buffers again).
  virtual void release_run_states() const = 0;
  // Run states of this network that exist now, held by threads or kept for later runs.
  virtual std::size_t run_states() const = 0;
};

// One loaded model: the spectrogram pair and the network, both shared read-only.
struct StemModel {
  std::shared_ptr<const stems::Spectro> spectro;
  std::shared_ptr<const Network> network;
};

// Maps and decodes the file (weights stored beside it are looked for in its folder), fixes the
// input shapes and plans the network. Errors: "model <path>: <text>" when the file cannot be
// opened, mapped or decoded; "model: <text>" when planning fails (unsupported operators are
// named there). Prints the load time, read on `clock`, to standard error.
std::expected<StemModel, std::string> load_model(const std::filesystem::path& path,
                                                 platform::Clock& clock = platform::steady_clock());

// The weights files of a model in `folder`, read when the model is decoded. Errors: "cannot open
// weights file <path>", "weights file <path> is too short", "cannot read weights file <path>".
graph::WeightsReader weights_beside(std::filesystem::path folder);

// The four sources of one window: the time branch with the inverse of the spectral branch added.
// Errors: "model run: <text>", "model: 2 outputs expected", "model: unexpected output sizes <a> <b>".
// The network runs on `threads` threads, and so do the window's spectrogram and the inverses.
std::expected<std::vector<float>, std::string> run_model(const StemModel& model, std::span<const float> left,
                                                         std::span<const float> right, unsigned threads = 1);

// run_model on the model as the separation's model callable.
stems::ThreadedSeparationModel model_callable(const StemModel& model);

}  // namespace tamrix::stemjob
