#pragma once
// The operator table. Every ONNX op type the runner knows is registered once, in the file of its
// family, with the step kind it becomes, the function that plans it (checks its inputs and
// attributes, works out its output shapes and types and fixes the step's parameters) and the
// kernels of that step kind: the reference loop, which also folds values known while planning,
// and the fast run-time kernel where one exists. Adding an op is one registration and its two
// functions beside its family's others.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/plan.hpp"

namespace tamrix::graph {

class Planner;

// Plans the node the planner is at (its fields `step`, `x`, `shapes` and `dtypes`).
using PlanFn = std::expected<void, std::string> (*)(Planner& planner);

template <class T>
using ReferenceKernel = void (*)(const Step& step, const KernelArgs<T>& args);

// A vectorised, threaded float kernel; false when it does not take this step (the reference
// kernel runs then).
using FastKernel = bool (*)(const Step& step, const KernelArgs<float>& args);

// A oneDNN step at run time: what its kernel binds besides the source and the destination.
struct PrimitiveRun {
  const Step& step;
  const MadePrimitive& made;              // made for the runner's thread count
  const std::vector<float>& own_weights;  // the weights reordered for that count, or empty
  const Plan::Impl& plan;
  const std::vector<float*>& pointers;  // per value
  float* y;                             // the output
};
using PrimitiveArgs = void (*)(const PrimitiveRun& run, std::unordered_map<int, dnnl::memory>& args);

// How the steps of one kind run: a plain kind on its reference kernel (and its fast kernel when
// that takes the step), a oneDNN kind on its primitive with the arguments `primitive_args` binds.
struct StepKernels {
  ReferenceKernel<float> reference_f32 = nullptr;
  ReferenceKernel<std::int64_t> reference_i64 = nullptr;
  FastKernel fast = nullptr;
  PrimitiveArgs primitive_args = nullptr;

  bool operator==(const StepKernels&) const = default;
};

struct OpDef {
  std::string_view name;  // the ONNX op type
  Op op = Op::identity;   // the step kind it plans to (a variadic op: its pairwise kind)
  PlanFn plan = nullptr;
  // Computed whole while planning: no step, and the plan function reads the inputs itself.
  bool folded_only = false;
};

inline constexpr std::size_t kStepKinds = static_cast<std::size_t>(Op::gemm) + 1;

class OpTable {
 public:
  // An op and, when given, the kernels of its step kind (ops of one kind give the same ones).
  void add(const OpDef& def);
  void add(const OpDef& def, const StepKernels& kernels);
  // The kernels of a step kind no op type names directly.
  void add_kernels(Op op, const StepKernels& kernels);

  const OpDef* find(std::string_view name) const;
  const StepKernels& kernels(Op op) const { return kernels_[static_cast<std::size_t>(op)]; }

 private:
  std::unordered_map<std::string_view, OpDef> ops_;
  std::array<StepKernels, kStepKinds> kernels_{};
};

const OpTable& op_table();

// The families, each adding its ops; `fast` is the machine's build of the fast kernels.
struct FastKernelSet {
  FastKernel unary = nullptr;
  FastKernel binary = nullptr;
  FastKernel softmax = nullptr;
  FastKernel norm = nullptr;
  FastKernel attention = nullptr;
  FastKernel norm_act = nullptr;
};
void add_elementwise_ops(OpTable& table, const FastKernelSet& fast);
void add_shape_ops(OpTable& table, const FastKernelSet& fast);
void add_constant_ops(OpTable& table);
void add_reduction_ops(OpTable& table, const FastKernelSet& fast);
void add_normalisation_ops(OpTable& table, const FastKernelSet& fast);
void add_linear_ops(OpTable& table);
void add_attention_ops(OpTable& table, const FastKernelSet& fast);

// The fast kernels built for each instruction set.
namespace base {
FastKernelSet fast_kernels();
}
namespace avx2 {
FastKernelSet fast_kernels();
}
namespace avx512 {
FastKernelSet fast_kernels();
}

}  // namespace tamrix::graph
