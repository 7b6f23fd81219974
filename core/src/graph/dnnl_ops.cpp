// The steps that run as oneDNN primitives: convolutions, transposed convolutions and matrix
// products, all on plain row-major activations; constant weights are reordered once into the
// layout the primitive prefers.
#include <omp.h>

#include "graph/plan.hpp"

namespace tamrix::graph {

namespace {

using dnnl::memory;

memory::dims to_dims(const std::vector<std::int64_t>& v) { return memory::dims(v.begin(), v.end()); }

memory::desc plain(const std::vector<std::int64_t>& dims) {
  return memory::desc(to_dims(dims), memory::data_type::f32, to_dims(row_major_strides(TensorShape{dims})));
}

dnnl::primitive_attr user_scratchpad() {
  dnnl::primitive_attr attr;
  attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  return attr;
}

}  // namespace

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
    memory::desc user_weights(to_dims(dims), memory::data_type::f32, to_dims(strides));
    memory::desc any_weights(to_dims(dims), memory::data_type::f32, memory::format_tag::any);
    s.src_md = plain(x.dims);
    s.dst_md = plain(y.dims);
    if (bias) s.bias_md = plain({out_channels});
    memory::dims stride(s.a.begin(), s.a.end());
    memory::dims dilate;
    for (auto d : s.b) dilate.push_back(d - 1);
    memory::dims pad_l(s.c.begin(), s.c.begin() + static_cast<std::ptrdiff_t>(spatial));
    memory::dims pad_r(s.c.begin() + static_cast<std::ptrdiff_t>(spatial), s.c.end());
    // Both kinds take the same arguments; the primitive picks the weight layout it runs best on.
    auto make = [engine, src = s.src_md, any_weights, bias_md = bias ? s.bias_md : memory::desc(),
                 dst = s.dst_md, stride, dilate, pad_l, pad_r]<class Primitive>(dnnl::algorithm algorithm) {
      typename Primitive::desc d(dnnl::prop_kind::forward_inference, algorithm, src, any_weights, bias_md,
                                 dst, stride, dilate, pad_l, pad_r);
      typename Primitive::primitive_desc pd(d, user_scratchpad(), engine);
      return MadePrimitive{std::make_shared<Primitive>(pd), pd.weights_desc(), pd.scratchpad_desc()};
    };
    if (transposed)
      s.remake = [make] {
        return make.template operator()<dnnl::deconvolution_forward>(dnnl::algorithm::deconvolution_direct);
      };
    else
      s.remake = [make] {
        return make.template operator()<dnnl::convolution_forward>(dnnl::algorithm::convolution_direct);
      };
    MadePrimitive made = s.remake();
    s.primitive = made.primitive;
    s.scratch_md = made.scratch_md;
    memory::desc chosen = made.weights_md;
    s.weights_md = chosen;
    s.weights.assign(chosen.get_size() / sizeof(float) + 1, 0.0f);
    memory from(user_weights, engine, const_cast<float*>(w.f.data()));
    memory to(chosen, engine, s.weights.data());
    dnnl::stream stream(engine);
    dnnl::reorder(from, to).execute(stream, from, to);
    stream.wait();
    if (bias) s.bias = bias->f;
    s.scratchpad_bytes = s.scratch_md.get_size();
    return {};
  } catch (const dnnl::error& e) {
    return std::unexpected(cat(s.label, ": oneDNN: ", e.what()));
  }
}

std::expected<void, std::string> build_gemm(Step& s, const dnnl::engine& engine, const GemmSetup& g) {
  try {
    s.src_md = memory::desc({g.m, g.k}, memory::data_type::f32,
                            g.trans_a ? memory::dims{1, g.m} : memory::dims{g.k, 1});
    s.dst_md = plain({g.m, g.n});
    dnnl::primitive_attr attr = user_scratchpad();
    bool has_c = !g.c_dims.empty();
    // A bias is added before oneDNN's output scale, a sum after it: with alpha left to the
    // primitive, C is written into the output first and summed.
    if (g.b) {
      s.weights.assign(static_cast<std::size_t>(g.k * g.n), 0.0f);
      for (std::int64_t r = 0; r < g.k; ++r)
        for (std::int64_t c = 0; c < g.n; ++c)
          s.weights[static_cast<std::size_t>(r * g.n + c)] =
              g.alpha * g.b->f[static_cast<std::size_t>(g.trans_b ? c * g.k + r : r * g.n + c)];
      s.weights_md = plain({g.k, g.n});
    } else {
      s.weights_md = memory::desc({g.k, g.n}, memory::data_type::f32,
                                  g.trans_b ? memory::dims{1, g.k} : memory::dims{g.n, 1});
      if (g.alpha != 1.0f) attr.set_output_scales(0, {g.alpha});
    }
    bool prefill = has_c && (g.c_runtime || (!g.b && g.alpha != 1.0f));
    if (has_c) {
      s.c_dims = g.c_dims;
      if (!g.c_runtime) s.bias = g.c;
    }
    if (prefill) {
      s.flag = true;
      dnnl::post_ops ops;
      ops.append_sum(1.0f);
      attr.set_post_ops(ops);
    } else if (has_c) {
      s.bias_md = plain(g.c_dims);
    }
    s.remake = [engine, attr, src = s.src_md, weights = s.weights_md, bias = s.bias_md, dst = s.dst_md] {
      dnnl::matmul::desc d(src, weights, bias, dst);
      dnnl::matmul::primitive_desc pd(d, attr, engine);
      return MadePrimitive{std::make_shared<dnnl::matmul>(pd), weights, pd.scratchpad_desc()};
    };
    MadePrimitive made = s.remake();
    s.primitive = made.primitive;
    s.scratch_md = made.scratch_md;
    s.scratchpad_bytes = s.scratch_md.get_size();
    return {};
  } catch (const dnnl::error& e) {
    return std::unexpected(cat(s.label, ": oneDNN: ", e.what()));
  }
}

std::expected<void, std::string> build_matmul(Step& s, const dnnl::engine& engine, const TensorShape& a,
                                              const TensorShape& b, const TensorShape& y) {
  try {
    s.src_md = plain(a.dims);
    s.weights_md = plain(b.dims);
    s.dst_md = plain(y.dims);
    s.remake = [engine, src = s.src_md, weights = s.weights_md, dst = s.dst_md] {
      dnnl::matmul::desc d(src, weights, dst);
      dnnl::matmul::primitive_desc pd(d, user_scratchpad(), engine);
      return MadePrimitive{std::make_shared<dnnl::matmul>(pd), weights, pd.scratchpad_desc()};
    };
    MadePrimitive made = s.remake();
    s.primitive = made.primitive;
    s.scratch_md = made.scratch_md;
    s.scratchpad_bytes = s.scratch_md.get_size();
    return {};
  } catch (const dnnl::error& e) {
    return std::unexpected(cat(s.label, ": oneDNN: ", e.what()));
  }
}

std::shared_ptr<const PrimitiveSet> Plan::Impl::primitives_for(int threads) const {
  std::lock_guard lock(sets_lock);
  auto& slot = sets[threads];
  if (slot) return slot;
  auto set = std::make_shared<PrimitiveSet>();
  set->made.resize(steps.size());
  set->weights.resize(steps.size());
  OmpThreads team(threads);
  dnnl::stream stream(engine);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    if (!s.primitive) continue;
    if (threads == 1 || !s.remake) {
      set->made[k] = {s.primitive, s.weights_md, s.scratch_md};
    } else {
      set->made[k] = s.remake();
      // Constant weights in another layout than the one-thread primitive chose: reorder once.
      if (!s.weights.empty() && set->made[k].weights_md != s.weights_md) {
        auto& w = set->weights[k];
        w.assign(set->made[k].weights_md.get_size() / sizeof(float) + 1, 0.0f);
        memory from(s.weights_md, engine, const_cast<float*>(s.weights.data()));
        memory to(set->made[k].weights_md, engine, w.data());
        dnnl::reorder(from, to).execute(stream, from, to);
      }
    }
    set->scratchpad_bytes = std::max(set->scratchpad_bytes, set->made[k].scratch_md.get_size());
  }
  stream.wait();
  slot = set;
  return slot;
}

}  // namespace tamrix::graph
