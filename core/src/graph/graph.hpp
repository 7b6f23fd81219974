#pragma once
// The program's own runner of ONNX graphs.
//
// A model is decoded from the bytes of an ONNX file (`decode_model`), fixed to 32-bit float
// inputs of given shapes and compiled into a read-only `Plan` (`make_plan`), which any number of
// threads share. Each worker thread owns one `Runner`: its buffers, oneDNN stream and scratchpad
// are made once and reused by every run.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tamrix::graph {

struct TensorShape {
  std::vector<std::int64_t> dims;

  std::int64_t elements() const;
  bool operator==(const TensorShape&) const = default;
};

// "[1, 2, 343980]"
std::string to_string(const TensorShape& shape);

// A decoded ONNX graph: its initializers (weights), nodes, and input and output names in graph
// order. It holds its own copy of everything, so the bytes it came from may be released.
class Model {
 public:
  struct Impl;
  explicit Model(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  // The graph's inputs that are not initializers, and its outputs, in graph order.
  const std::vector<std::string>& input_names() const;
  const std::vector<std::string>& output_names() const;
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// Reads weights a model keeps in a separate file: `length` bytes from `offset` of the file
// `location` (a relative name, already checked not to leave the model's folder), to the file's
// end when `length` is -1. The error says why, as shown after "tensor <name>: ".
using WeightsReader = std::function<std::expected<std::string, std::string>(
    const std::filesystem::path& location, std::int64_t offset, std::int64_t length)>;

// Decodes the ONNX protobuf in `bytes`. Weights stored in separate files come from `weights`
// (the files beside the model file); without it such a model is refused.
std::expected<Model, std::string> decode_model(std::span<const std::byte> bytes,
                                               const WeightsReader& weights);

// The compiled graph for one set of input shapes. Read-only once made.
class Plan {
 public:
  struct Impl;
  explicit Plan(std::unique_ptr<Impl> impl);
  ~Plan();

  const std::vector<std::string>& input_names() const;
  const std::vector<std::string>& output_names() const;
  const std::vector<TensorShape>& input_shapes() const;
  const std::vector<TensorShape>& output_shapes() const;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Fixes the graph's inputs to 32-bit floats of the given shapes (one per graph input, in graph
// order), works out every value's shape, folds the values that depend only on constants and
// shapes, checks that every remaining op is supported (the error lists the unsupported op types)
// and builds the oneDNN primitives.
std::expected<std::shared_ptr<const Plan>, std::string> make_plan(const Model& model,
                                                                  std::vector<TensorShape> inputs);

// Where a run's time went: one entry per step of the plan, in plan order.
struct StepTime {
  std::string kind;            // the op type (or fused chain) the step runs
  std::string label;           // op type and node name
  std::string implementation;  // the oneDNN implementation of a primitive step, else empty
  std::string shape;           // the step's first output
  double seconds = 0;          // summed over the runs timed
  double cpu_seconds = 0;      // the process's processor time in the step (every thread's), summed
  int runs = 0;
};

// One worker's run state over a shared plan. Not for use by two threads at once. oneDNN's
// kernels use `threads` threads within one run (one by default: workers run side by side, and
// results do not depend on the count).
class Runner {
 public:
  struct State;
  explicit Runner(std::shared_ptr<const Plan> plan, int threads = 1);
  Runner(Runner&&) noexcept;
  Runner& operator=(Runner&&) noexcept;
  ~Runner();

  // Runs the graph on one row-major buffer per input (each of its planned shape's size). The
  // outputs, row-major in the plan's output shapes, stay valid until the next run.
  std::expected<std::vector<std::span<const float>>, std::string> run(
      std::span<const std::span<const float>> inputs);

  const Plan& plan() const { return *plan_; }
  // Runs from now on use `threads` threads (at least 1): the plan's primitives made for that
  // count, the scratchpad grown when they need more. The buffers are kept, so a worker can give
  // its last windows more threads without a new run state.
  void set_threads(int threads);
  int threads() const { return threads_; }
  // Bytes of this run state's own buffers and scratchpad (the plan's weights are shared).
  std::size_t state_bytes() const;
  // Times every step of the runs from now on (each step waits for the one before anyway), or
  // stops doing so; `step_times` gives the sums since timing was last turned on.
  void time_steps(bool on);
  std::vector<StepTime> step_times() const;

 private:
  std::shared_ptr<const Plan> plan_;
  std::unique_ptr<State> state_;
  int threads_ = 1;
};

}  // namespace tamrix::graph
