#pragma once
// The compiled plan's inner form, shared by the planner, the kernels and the runner.
#include <oneapi/dnnl/dnnl.hpp>

#include <array>
#include <functional>
#include <map>
#include <mutex>

#include "graph/model.hpp"

namespace tamrix::graph {

enum class Op {
  // elementwise, one input
  identity,
  cast,
  neg,
  abs,
  sqrt,
  reciprocal,
  exp,
  log,
  erf,
  relu,
  sigmoid,
  tanh,
  floor,
  ceil,
  logical_not,
  sin,
  cos,
  tan,
  asin,
  acos,
  atan,
  sinh,
  cosh,
  asinh,
  acosh,
  atanh,
  sign,
  round,
  isnan,
  isinf,
  softplus,
  softsign,
  gelu,  // value: 0 exact, 1 the tanh approximation
  hard_sigmoid,
  hard_swish,
  leaky_relu,
  elu,
  selu,
  clip,  // value and value2: the bounds
  // elementwise with broadcasting
  add,
  sub,
  mul,
  div,
  pow,
  mod,
  min,
  max,
  equal,
  less,
  greater,
  less_equal,
  greater_equal,
  logical_and,
  logical_or,
  logical_xor,
  prelu,
  where,
  variadic,  // Sum, Mean, Max, Min of any number of inputs, combined by `Step::pairwise`
  // data movement
  reshape,
  transpose,
  slice,
  gather,
  concat,
  split,
  pad,
  expand,
  tile,
  scatter_nd,
  scatter_elements,
  gather_elements,
  trilu,
  cum_sum,
  // reductions and normalisations
  reduce_mean,
  reduce_sum,
  reduce_prod,
  reduce_max,
  reduce_min,
  reduce_l1,
  reduce_l2,
  reduce_sum_square,
  reduce_log_sum,
  reduce_log_sum_exp,
  arg_max,
  arg_min,
  softmax,
  log_softmax,
  layer_norm,
  instance_norm,
  group_norm,
  einsum,
  // fused steps the planner makes from chains of the above
  attention,  // softmax(scale * Q K) V over strided views (AttentionPlan)
  // GroupNormalization with one scale and bias per channel (`weights`, `bias`; s.axis groups,
  // s.value epsilon), then an activation (s.a[0]: 0 none, 1 Gelu, 2 GLU over the channel
  // halves), a scale per output channel (`channel_scale`, when not empty) and the sum with
  // input 1 (when there is one)
  norm_act,
  // oneDNN primitives
  conv,
  conv_transpose,
  matmul,
  gemm,
};

// Strides of a row-major shape.
std::vector<std::int64_t> row_major_strides(const TensorShape& shape);

// A oneDNN primitive as made for one thread count: oneDNN fixes how a primitive splits its work
// when it is made, from the thread count of the making thread.
struct MadePrimitive {
  std::shared_ptr<dnnl::primitive> primitive;
  dnnl::memory::desc weights_md;  // the weight layout it chose (convolutions)
  dnnl::memory::desc scratch_md;
  std::string implementation;  // oneDNN's name of the kernel it picked
};

// Scaled dot-product attention, softmax(score_scale * Q K) V times out_scale, for every batch
// index: Q [lq, d], K [d, lk] (already transposed), V [lk, dv] and the output O [lq, dv] are
// strided views of the step's input buffers (inputs 0, 1, 2) and of its output. The scores of
// `block` query rows at a time stay in the runner's scratchpad, so the [lq, lk] matrix is never
// written whole.
struct AttentionPlan {
  std::vector<std::int64_t> batch;  // batch dims
  // Per operand (q, k, v, o): the offset of its first value and its strides along `batch`.
  std::array<std::int64_t, 4> offset{};
  std::array<std::vector<std::int64_t>, 4> batch_strides;
  std::int64_t lq = 0, lk = 0, d = 0, dv = 0;
  // Strides of each matrix: rows, then columns.
  std::array<std::int64_t, 2> q{}, k{}, v{}, o{};
  float score_scale = 1, out_scale = 1;
  std::int64_t block = 0;
  // oneDNN, made for one thread (each thread of a run takes whole blocks): K and V of one batch
  // index packed once into the layout the products read, then per block of query rows the scores
  // and the output ([0] a whole block, [1] the last, shorter one when there is one).
  std::shared_ptr<dnnl::primitive> pack_k, pack_v;
  std::array<std::shared_ptr<dnnl::primitive>, 2> scores, out;
  dnnl::memory::desc k_md, v_md, k_packed, v_packed, pack_k_scratch, pack_v_scratch;
  std::array<dnnl::memory::desc, 2> q_md, s_md, o_md, scores_scratch, out_scratch;
  std::string implementation;
  std::int64_t batches() const;
  std::int64_t blocks() const { return (lq + block - 1) / block; }
  // Scratchpad bytes of a run on `threads` threads: the packed K and V of every batch index, and
  // each thread's scores and primitive scratchpads.
  std::size_t packed_bytes() const;
  std::size_t thread_bytes() const;
  std::size_t scratch_bytes(int threads) const {
    return packed_bytes() + static_cast<std::size_t>(threads) * thread_bytes();
  }
};

// One operation of the plan with everything its kernel needs fixed at planning time.
struct Step {
  Op op = Op::identity;
  std::string label;            // op type and node name, for error texts
  std::string kind;             // the op type, or the chain of op types a fused step runs
  std::vector<int> inputs;      // value ids of the data inputs (-1: absent optional input)
  std::vector<int> outputs;     // value ids
  std::vector<std::int64_t> a;  // op-specific integer parameters (axes, perm, starts, pads, ...)
  std::vector<std::int64_t> b;
  std::vector<std::int64_t> c;
  std::int64_t axis = 0;
  float value = 0;  // epsilon, pad value, ...
  float value2 = 0;
  Op pairwise = Op::identity;  // the pairwise op of a variadic step
  bool flag = false;
  DType to = DType::f32;  // Cast's target
  std::string equation;   // Einsum
  // oneDNN: the primitive, its weights reordered once, and which inputs feed which argument.
  // While planning, a step holds what its primitive is made from (`make`, the memory
  // descriptions, the weights in `user_weights_md`, the post-ops that fusion adds); the planner
  // makes the primitives once the steps are final.
  std::shared_ptr<dnnl::primitive> primitive;
  dnnl::memory::desc src_md, weights_md, bias_md, dst_md, scratch_md;
  dnnl::memory::desc user_weights_md;  // the layout `weights` is in until the primitive is made
  std::vector<float> weights;          // constant weights: in the primitive's preferred layout
  std::vector<float> bias;
  std::size_t scratchpad_bytes = 0;
  std::string implementation;
  dnnl::post_ops post_ops;
  // Tensors the post-ops read: per binary post-op, a value of the run (or a constant here).
  struct PostInput {
    int index = 0;   // place of the post-op in `post_ops`
    int input = -1;  // place in `inputs` of the value it reads, or -1 for `constant`
    std::vector<float> constant;
    dnnl::memory::desc md;
  };
  std::vector<PostInput> post_inputs;
  // Makes the primitive from the step's descriptions, for the calling thread's OpenMP thread count.
  std::function<MadePrimitive(const Step&)> make;
  std::shared_ptr<const AttentionPlan> attention;
  std::vector<float> channel_scale;
  // Gemm with C known only at run time: C's dims, broadcast and scaled by `value` into the output
  // first, and its place in `inputs`.
  std::vector<std::int64_t> c_dims;
  int c_input = -1;
};

// Shape and, when known at planning time, value of one tensor of the graph.
struct ValueInfo {
  std::string name;
  TensorShape shape;
  DType dtype = DType::f32;
  std::shared_ptr<const Const> constant;  // folded or given
  std::vector<float> constant_f32;        // a non-float constant as floats, for runtime kernels
  int input = -1;                         // index of the graph input it is
  int slot = -1;                          // runner buffer that holds it
};

// The primitives of every oneDNN step made for one thread count, with the weights reordered
// again where that count chose another layout (empty: the step's own weights serve).
struct PrimitiveSet {
  std::vector<MadePrimitive> made;  // one per step; empty for plain steps
  std::vector<std::vector<float>> weights;
  std::size_t scratchpad_bytes = 0;
};

struct Plan::Impl {
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
  std::vector<TensorShape> input_shapes;
  std::vector<TensorShape> output_shapes;

  std::vector<ValueInfo> values;
  std::vector<int> input_values;
  std::vector<int> output_values;
  std::vector<Step> steps;
  std::vector<std::size_t> slot_sizes;  // floats per runner buffer
  std::size_t scratchpad_bytes = 0;
  dnnl::engine engine;

  // Primitive sets by thread count, made when a runner of that count first asks; the set for
  // one thread is the steps' own primitives.
  std::shared_ptr<const PrimitiveSet> primitives_for(int threads) const;
  mutable std::mutex sets_lock;
  mutable std::map<int, std::shared_ptr<const PrimitiveSet>> sets;
};

// The plain-loop kernel of a step, over values of element type T: float at run time, float or
// 64-bit integers when a value is folded while planning.
template <class T>
struct KernelArgs {
  std::vector<const T*> in;
  std::vector<const TensorShape*> in_shapes;
  std::vector<T*> out;
  std::vector<const TensorShape*> out_shapes;
  // The run's scratchpad (64-byte aligned), for the fused steps that keep pieces there.
  std::byte* scratch = nullptr;
  std::size_t scratch_bytes = 0;
  const dnnl::engine* engine = nullptr;
};

// Runs the step's reference kernel (see ops.hpp); a step of a primitive kind does nothing here.
template <class T>
void run_plain(const Step& step, const KernelArgs<T>& args);

extern template void run_plain<float>(const Step&, const KernelArgs<float>&);
extern template void run_plain<std::int64_t>(const Step&, const KernelArgs<std::int64_t>&);

// Whether steps of this kind have a reference kernel (else they run on a oneDNN primitive).
bool is_plain(Op op);

// oneDNN takes its thread count from the calling thread's OpenMP setting: this sets it for a
// scope and restores it after.
class OmpThreads {
 public:
  explicit OmpThreads(int n);
  ~OmpThreads();
  OmpThreads(const OmpThreads&) = delete;
  OmpThreads& operator=(const OmpThreads&) = delete;

 private:
  int saved_;
};

// Sets up the oneDNN primitive of a Conv or ConvTranspose step (s.a strides, s.b dilations,
// s.c begin pads then end pads, s.axis groups); `make_primitive` makes it.
std::expected<void, std::string> build_convolution(Step& step, const dnnl::engine& engine,
                                                   const TensorShape& x, const Const& w, const Const* bias,
                                                   const TensorShape& y);

// What a Gemm step's primitive is made from: the sizes, the transposes, alpha, a constant B (else
// B is the step's second input), and beta * C with its dims ([1 or M, 1 or N]) when C is given.
struct GemmSetup {
  std::int64_t m = 0, n = 0, k = 0;
  bool trans_a = false, trans_b = false;
  float alpha = 1;
  const Const* b = nullptr;
  std::vector<std::int64_t> c_dims;
  std::vector<float> c;  // beta * C when C is constant
  bool c_runtime = false;
};

std::expected<void, std::string> build_gemm(Step& step, const dnnl::engine& engine, const GemmSetup& g);

// Sets up a MatMul primitive for operands already brought to one rank (batch dims broadcast);
// `b_values`, when given, are B's constant values (row-major in b's dims).
std::expected<void, std::string> build_matmul(Step& step, const dnnl::engine& engine, const TensorShape& a,
                                              const TensorShape& b, const TensorShape& y,
                                              const std::vector<float>* b_values);

// Makes the primitive of a step set up by the functions above, with the weights reordered once
// into the layout it chose.
std::expected<void, std::string> make_primitive(Step& step, const dnnl::engine& engine);

}  // namespace tamrix::graph
