// The steps that run as oneDNN primitives: convolutions, transposed convolutions and matrix
// products, all on plain row-major activations, with the elementwise steps fused into them as
// post-ops; constant weights are reordered once into the layout the primitive prefers.
#include <omp.h>

#include "graph/plan.hpp"

namespace tamrix::graph {

namespace {

using dnnl::memory;

memory::dims to_dims(const std::vector<std::int64_t>& v) { return memory::dims(v.begin(), v.end()); }

// Strides are spelled out instead of named by a format tag, so one function serves every rank; {2,
// 3, 4} gives strides {12, 4, 1}, dense with no padding.
memory::desc plain(const std::vector<std::int64_t>& dims) {
  return memory::desc(to_dims(dims), memory::data_type::f32, to_dims(row_major_strides(TensorShape{dims})));
}

// With a user scratchpad the primitive allocates no working memory of its own: it reports the size
// it needs through scratchpad_desc(), and whoever executes it must supply that buffer.
dnnl::primitive_attr user_scratchpad() {
  dnnl::primitive_attr attr;
  attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  return attr;
}

}  // namespace

// Holds the OpenMP thread limit at n for the object's lifetime. oneDNN plans its work split for
// the limit in force when a primitive is created, so the object has to exist before the creation
// call.
OmpThreads::OmpThreads(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
OmpThreads::~OmpThreads() { omp_set_num_threads(saved_); }

std::expected<void, std::string> build_convolution(Step& s, const dnnl::engine& engine, const TensorShape& x,
                                                   const Const& w, const Const* bias, const TensorShape& y) {
  try {
    bool transposed = s.op == Op::conv_transpose;
    std::size_t spatial = x.dims.size() - 2;
    std::int64_t groups = s.axis;
    std::int64_t out_channels = y.dims[1];
    std::int64_t in_channels = x.dims[1];
    std::vector<std::int64_t> kernel(w.shape.dims.begin() + 2, w.shape.dims.end());
    std::int64_t kernel_size = 1;
    for (auto k : kernel) kernel_size *= k;
    // Weight dims as oneDNN names them, and the strides of the ONNX layout in those terms.
    std::vector<std::int64_t> dims;
    std::vector<std::int64_t> strides;
    std::vector<std::int64_t> kstrides = row_major_strides(TensorShape{kernel});
    std::int64_t oc = out_channels / groups;
    std::int64_t ic = in_channels / groups;
    if (groups > 1) dims.push_back(groups);
    dims.push_back(oc);
    dims.push_back(ic);
    // oneDNN wants (groups,) out, in, kernel for both kinds, while ONNX stores transposed weights
    // with the input channels first. Swapping the strides describes that without moving data: with
    // one group, oc 4, ic 2 and a 3x3 kernel, dims {4, 2, 3, 3} get strides {18, 9, 3, 1} for a
    // convolution and {9, 36, 3, 1} for a transposed one.
    if (!transposed) {
      if (groups > 1) strides.push_back(oc * ic * kernel_size);
      strides.push_back(ic * kernel_size);
      strides.push_back(kernel_size);
    } else {
      if (groups > 1) strides.push_back(ic * oc * kernel_size);
      strides.push_back(kernel_size);
      strides.push_back(oc * kernel_size);
    }
    dims.insert(dims.end(), kernel.begin(), kernel.end());
    strides.insert(strides.end(), kstrides.begin(), kstrides.end());
    s.user_weights_md = memory::desc(to_dims(dims), memory::data_type::f32, to_dims(strides));
    s.weights = w.f;
    // `any` leaves the layout to oneDNN. The factory captures this descriptor instead of reading
    // s.weights_md, which make_primitive overwrites with a concrete layout; a later call for
    // another thread count can thus choose afresh.
    memory::desc any_weights(to_dims(dims), memory::data_type::f32, memory::format_tag::any);
    s.weights_md = any_weights;
    s.src_md = plain(x.dims);
    s.dst_md = plain(y.dims);
    if (bias) {
      s.bias_md = plain({out_channels});
      s.bias = bias->f;
    }
    memory::dims stride(s.a.begin(), s.a.end());
    memory::dims dilate;
    // ONNX counts a dense kernel as dilation 1, oneDNN as 0.
    for (auto d : s.b) dilate.push_back(d - 1);
    // s.c lists all leading pads, then all trailing ones: in 2-D, {1, 2, 3, 4} becomes pad_l {1,
    // 2} and pad_r {3, 4}.
    memory::dims pad_l(s.c.begin(), s.c.begin() + static_cast<std::ptrdiff_t>(spatial));
    memory::dims pad_r(s.c.begin() + static_cast<std::ptrdiff_t>(spatial), s.c.end());
    // Both kinds take the same arguments; the primitive picks the weight layout it runs best on.
    auto make = [engine, any_weights, stride, dilate, pad_l, pad_r]<class Primitive>(
                    const Step& st, dnnl::algorithm algorithm) {
      typename Primitive::desc d(dnnl::prop_kind::forward_inference, algorithm, st.src_md, any_weights,
                                 st.bias.empty() ? memory::desc() : st.bias_md, st.dst_md, stride, dilate,
                                 pad_l, pad_r);
      dnnl::primitive_attr attr = user_scratchpad();
      // Post-ops are read from the step at call time, not captured, so those appended after
      // build_convolution but before the factory runs are included.
      attr.set_post_ops(st.post_ops);
      typename Primitive::primitive_desc pd(d, attr, engine);
      return MadePrimitive{std::make_shared<Primitive>(pd), pd.weights_desc(), pd.scratchpad_desc(),
                           pd.impl_info_str()};
    };
    if (transposed)
      s.make = [make](const Step& st) {
        return make.template operator()<dnnl::deconvolution_forward>(st,
                                                                     dnnl::algorithm::deconvolution_direct);
      };
    else
      s.make = [make](const Step& st) {
        return make.template operator()<dnnl::convolution_forward>(st, dnnl::algorithm::convolution_direct);
      };
    return {};
  } catch (const dnnl::error& e) {
    return std::unexpected(cat(s.label, ": oneDNN: ", e.what()));
  }
}

namespace {

// A matrix product's primitive from the step's descriptions: constant weights in the layout it
// picks (`any`), runtime ones as they lie.
std::function<MadePrimitive(const Step&)> matmul_maker(const dnnl::engine& engine,
                                                       dnnl::primitive_attr base) {
  return [engine, base](const Step& st) {
    dnnl::primitive_attr attr = base;
    attr.set_post_ops(st.post_ops);
    // An empty st.weights marks a runtime operand, whose layout is fixed by the caller. For
    // constants only the logical dims are taken from user_weights_md, and these stay the same when
    // make_primitive replaces the layout.
    memory::desc weights = st.weights.empty() ? st.weights_md
                                              : memory::desc(st.user_weights_md.dims(),
                                                             memory::data_type::f32, memory::format_tag::any);
    dnnl::matmul::desc d(st.src_md, weights, st.bias.empty() ? memory::desc() : st.bias_md, st.dst_md);
    dnnl::matmul::primitive_desc pd(d, attr, engine);
    return MadePrimitive{std::make_shared<dnnl::matmul>(pd), pd.weights_desc(), pd.scratchpad_desc(),
                         pd.impl_info_str()};
  };
}

}  // namespace

std::expected<void, std::string> build_gemm(Step& s, const dnnl::engine& engine, const GemmSetup& g) {
  try {
    // A transposed A is read in place through swapped strides: with m = 2 and k = 3 it is stored
    // 3x2, and element (1, 2) lies at 1*1 + 2*2 = 5, which is stored row 2, column 1.
    s.src_md = memory::desc({g.m, g.k}, memory::data_type::f32,
                            g.trans_a ? memory::dims{1, g.m} : memory::dims{g.k, 1});
    s.dst_md = plain({g.m, g.n});
    dnnl::primitive_attr attr = user_scratchpad();
    bool has_c = !g.c_dims.empty();
    // A bias is added before oneDNN's output scale, a sum after it: with alpha left to the
    // primitive, C is written into the output first and summed.
    if (g.b) {
      // A constant B is stored already transposed and multiplied by alpha, so this branch needs no
      // output scale and C can still go in as an ordinary bias.
      s.weights.assign(static_cast<std::size_t>(g.k * g.n), 0.0f);
      for (std::int64_t r = 0; r < g.k; ++r)
        for (std::int64_t c = 0; c < g.n; ++c)
          s.weights[static_cast<std::size_t>(r * g.n + c)] =
              g.alpha * g.b->f[static_cast<std::size_t>(g.trans_b ? c * g.k + r : r * g.n + c)];
      s.user_weights_md = plain({g.k, g.n});
      s.weights_md = s.user_weights_md;
    } else {
      s.weights_md = memory::desc({g.k, g.n}, memory::data_type::f32,
                                  g.trans_b ? memory::dims{1, g.k} : memory::dims{g.n, 1});
      // Mask 0 means one scale for the whole output.
      if (g.alpha != 1.0f) attr.set_output_scales(0, {g.alpha});
    }
    // C is summed from the output when it is known only at run time, or when the primitive itself
    // applies an alpha other than 1. Otherwise it becomes the bias.
    bool prefill = has_c && (g.c_runtime || (!g.b && g.alpha != 1.0f));
    if (has_c) {
      s.c_dims = g.c_dims;
      if (!g.c_runtime) s.bias = g.c;
    }
    if (prefill) {
      // bias_md is not set on this path, even if s.bias holds a constant C. The output must
      // contain C before each execution, because the sum reads what is there.
      s.flag = true;
      s.post_ops.append_sum(1.0f);
    } else if (has_c) {
      s.bias_md = plain(g.c_dims);
    }
    s.make = matmul_maker(engine, attr);
    return {};
  } catch (const dnnl::error& e) {
    return std::unexpected(cat(s.label, ": oneDNN: ", e.what()));
  }
}

std::expected<void, std::string> build_matmul(Step& s, const dnnl::engine& engine, const TensorShape& a,
                                              const TensorShape& b, const TensorShape& y,
                                              const std::vector<float>* b_values) {
  try {
    s.src_md = plain(a.dims);
    s.weights_md = plain(b.dims);
    s.dst_md = plain(y.dims);
    // Without b_values s.weights is left alone, and the factory then takes B in the plain layout
    // set above.
    if (b_values) {
      s.weights = *b_values;
      s.user_weights_md = s.weights_md;
    }
    s.make = matmul_maker(engine, user_scratchpad());
    return {};
  } catch (const dnnl::error& e) {
    return std::unexpected(cat(s.label, ": oneDNN: ", e.what()));
  }
}

// Runs the step's factory and brings its constant weights into the chosen layout. Needs one of the
// build functions to have set s.make first.
std::expected<void, std::string> make_primitive(Step& s, const dnnl::engine& engine) {
  try {
    MadePrimitive made = s.make(s);
    s.primitive = made.primitive;
    s.scratch_md = made.scratch_md;
    s.implementation = made.implementation;
    s.scratchpad_bytes = s.scratch_md.get_size();
    if (!s.weights.empty() && made.weights_md != s.user_weights_md) {
      // The size comes from the descriptor because a blocked layout may pad beyond the product of
      // the dims; the extra element covers the division rounding down.
      std::vector<float> chosen(made.weights_md.get_size() / sizeof(float) + 1, 0.0f);
      memory from(s.user_weights_md, engine, s.weights.data());
      memory to(made.weights_md, engine, chosen.data());
      dnnl::stream stream(engine);
      dnnl::reorder(from, to).execute(stream, from, to);
      // The reorder must be finished before the next line releases the buffer it reads from.
      stream.wait();
      s.weights = std::move(chosen);
    }
    s.weights_md = made.weights_md;
    // Both descriptors now match what s.weights holds, so a repeated call compares against the
    // current layout, and primitives_for can use weights_md as its reorder source.
    s.user_weights_md = made.weights_md;
    return {};
  } catch (const dnnl::error& e) {
    return std::unexpected(cat(s.label, ": oneDNN: ", e.what()));
  }
}

// Builds the primitives for one thread count on first request and returns the cached set
// afterwards. The lock is held throughout, so concurrent callers wait instead of building the same
// set twice.
std::shared_ptr<const PrimitiveSet> Plan::Impl::primitives_for(int threads) const {
  std::lock_guard lock(sets_lock);
  // The slot stays null until the set is complete; if oneDNN throws midway, the next call starts
  // over.
  auto& slot = sets[threads];
  if (slot) return slot;
  auto set = std::make_shared<PrimitiveSet>();
  set->made.resize(steps.size());
  set->weights.resize(steps.size());
  OmpThreads team(threads);
  dnnl::stream stream(engine);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    if (s.attention)
      set->scratchpad_bytes = std::max(set->scratchpad_bytes, s.attention->scratch_bytes(threads));
    // Steps without a primitive keep an empty entry, so made and weights stay indexed by step
    // number.
    if (!s.primitive) continue;
    if (threads == 1 || !s.make) {
      set->made[k] = {s.primitive, s.weights_md, s.scratch_md, s.implementation};
    } else {
      set->made[k] = s.make(s);
      // Constant weights in another layout than the one-thread primitive chose: reorder once.
      if (!s.weights.empty() && set->made[k].weights_md != s.weights_md) {
        // Filled only when the layouts differ. An empty entry means the step's own weights already
        // suit this primitive.
        auto& w = set->weights[k];
        w.assign(set->made[k].weights_md.get_size() / sizeof(float) + 1, 0.0f);
        // oneDNN's memory takes a non-const pointer; the reorder only reads from this side.
        memory from(s.weights_md, engine, const_cast<float*>(s.weights.data()));
        memory to(set->made[k].weights_md, engine, w.data());
        dnnl::reorder(from, to).execute(stream, from, to);
      }
    }
    // The maximum, not the sum: a buffer of this size serves any one step at a time.
    set->scratchpad_bytes = std::max(set->scratchpad_bytes, set->made[k].scratch_md.get_size());
  }
  // Reorders may still be writing into set->weights, so they have to finish before the set is
  // published.
  stream.wait();
  slot = set;
  return slot;
}

}  // namespace tamrix::graph
