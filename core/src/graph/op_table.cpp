// The operator table, filled once from the families' registrations, and the reference-kernel
// entry points the planner folds with.
#include <stdexcept>
#include <type_traits>

#include "graph/ops.hpp"

namespace tamrix::graph {

// The key is a view of def.name and is not copied, so the name must outlive the table; the string
// literals used by the families do. emplace leaves an existing entry alone and reports it, which
// is how a second registration is caught.
void OpTable::add(const OpDef& def) {
  if (!ops_.emplace(def.name, def).second)
    throw std::logic_error(cat("op type ", def.name, " registered twice"));
}

void OpTable::add(const OpDef& def, const StepKernels& kernels) {
  add(def);
  add_kernels(def.op, kernels);
}

// Several op types may share a step kind, so a filled slot is accepted again if the new set is
// identical: Identity and Dropout both bring the same copy kernels. A differing set throws, since
// the later op would otherwise silently change how the earlier one runs.
void OpTable::add_kernels(Op op, const StepKernels& kernels) {
  StepKernels& slot = kernels_[static_cast<std::size_t>(op)];
  if (slot != StepKernels{} && slot != kernels)
    throw std::logic_error(cat("step kind ", static_cast<int>(op), " given two sets of kernels"));
  slot = kernels;
}

const OpDef* OpTable::find(std::string_view name) const {
  auto it = ops_.find(name);
  return it == ops_.end() ? nullptr : &it->second;
}

namespace {

OpTable make_op_table() {
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  // Builds on wide, so the avx512 set is chosen only on a machine that also has AVX2 and FMA.
  static const bool widest = wide && __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl");
  const FastKernelSet fast = widest ? avx512::fast_kernels()
                             : wide ? avx2::fast_kernels()
                                    : base::fast_kernels();
  OpTable table;
  add_elementwise_ops(table, fast);
  add_shape_ops(table, fast);
  add_constant_ops(table);
  add_reduction_ops(table, fast);
  add_normalisation_ops(table, fast);
  add_linear_ops(table);
  add_attention_ops(table, fast);
  return table;
}

}  // namespace

// The table is built on the first call, under the language's guarantee that concurrent first
// callers wait for one initialisation, and is const from then on. A registration error therefore
// surfaces as an exception from that first call.
const OpTable& op_table() {
  static const OpTable table = make_op_table();
  return table;
}

// Works from the last axis back, so dims {2, 3, 4} give {12, 4, 1}. With rank 0 or 1 the loop body
// never runs.
std::vector<std::int64_t> row_major_strides(const TensorShape& shape) {
  std::vector<std::int64_t> strides(shape.dims.size(), 1);
  for (std::size_t k = shape.dims.size(); k-- > 1;) strides[k - 1] = strides[k] * shape.dims[k];
  return strides;
}

// Looks at the float kernel alone, so a true answer does not promise an integer one; run_plain
// leaves the outputs untouched when the kernel for T is null.
bool is_plain(Op op) { return op_table().kernels(op).reference_f32 != nullptr; }

template <class T>
void run_plain(const Step& s, const KernelArgs<T>& g) {
  const StepKernels& kernels = op_table().kernels(s.op);
  if constexpr (std::is_same_v<T, float>) {
    if (kernels.reference_f32) kernels.reference_f32(s, g);
  } else {
    if (kernels.reference_i64) kernels.reference_i64(s, g);
  }
}

// The template's body is visible only in this file, so an element type used elsewhere needs its
// instantiation here.
template void run_plain<float>(const Step&, const KernelArgs<float>&);
template void run_plain<std::int64_t>(const Step&, const KernelArgs<std::int64_t>&);

}  // namespace tamrix::graph
