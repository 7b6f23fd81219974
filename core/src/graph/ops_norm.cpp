// The normalisations: LayerNormalization, InstanceNormalization and GroupNormalization.
#include <algorithm>
#include <cmath>
#include <vector>

#include "graph/ops.hpp"
#include "graph/planner.hpp"

namespace tamrix::graph {

namespace {

// ---- kernels

// Normalises `groups` runs of `length` values each; run r's values get scale and bias from
// `per_value` (indexed by the value's place in the run) or `per_run` (indexed by r).
template <class T>
void normalise(const T* x, T* y, std::int64_t groups, std::int64_t length, double epsilon, const T* scale,
               const T* bias, std::int64_t channel_span, std::int64_t channels, bool per_value) {
  // Each run takes two passes, the mean first and then the squared distances from it, divided by
  // the full length and not by length - 1. Both are finished before the first write to the run's
  // output.
  for (std::int64_t r = 0; r < groups; ++r) {
    const T* xr = x + r * length;
    T* yr = y + r * length;
    double mean = 0;
    for (std::int64_t k = 0; k < length; ++k) mean += static_cast<double>(xr[k]);
    mean /= static_cast<double>(length);
    double var = 0;
    for (std::int64_t k = 0; k < length; ++k) {
      double d = static_cast<double>(xr[k]) - mean;
      var += d * d;
    }
    var /= static_cast<double>(length);
    // epsilon sits under the root, so a run of equal values, with variance 0, gives zeros before
    // scale and bias instead of a division by zero.
    double inv = 1.0 / std::sqrt(var + epsilon);
    for (std::int64_t k = 0; k < length; ++k) {
      // Finds the channel from the value's place in the whole tensor. With 6 channels of span 4
      // and runs of 8, run 1 at k = 5 is (8 + 5) / 4 = 3, channel 3. The remainder restarts the
      // count for each batch item: run 3 begins at 24 / 4 = 6, channel 0 again.
      std::int64_t c = per_value ? k : ((r * length + k) / channel_span) % channels;
      double v = (static_cast<double>(xr[k]) - mean) * inv;
      if (scale) v *= static_cast<double>(scale[c]);
      if (bias) v += static_cast<double>(bias[c]);
      yr[k] = static_cast<T>(v);
    }
  }
}

template <class T>
void run_norm(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  // Inputs are told apart by position alone: scale second, bias third. plan_norm keeps that order
  // and lets only the bias of a LayerNormalization be absent.
  const T* scale = g.in.size() > 1 ? g.in[1] : nullptr;
  const T* bias = g.in.size() > 2 ? g.in[2] : nullptr;
  double eps = s.value;
  if (s.op == Op::layer_norm) {
    std::int64_t outer = 1, inner = 1;
    // Axes before s.axis count the runs, those from it on make up one run: [2, 5, 8] with axis 2
    // gives 10 runs of 8 values.
    for (std::size_t k = 0; k < in.dims.size(); ++k)
      (static_cast<std::int64_t>(k) < s.axis ? outer : inner) *= in.dims[k];
    normalise(g.in[0], g.out[0], outer, inner, eps, scale, bias, 1, inner, true);
    return;
  }
  std::int64_t n = in.dims[0];
  std::int64_t channels = in.dims.size() > 1 ? in.dims[1] : 1;
  // The lower bound of 1 keeps the division defined when the batch or channel size is 0.
  std::int64_t spatial = in.elements() / std::max<std::int64_t>(1, n * channels);
  if (s.op == Op::instance_norm) {
    normalise(g.in[0], g.out[0], n * channels, spatial, eps, scale, bias, spatial, channels, false);
    return;
  }
  std::int64_t groups = s.axis;
  // Dividing first loses nothing, as plan_norm made sure that groups divides channels: 6 channels
  // in 3 groups with 4 places each give runs of 8.
  std::int64_t length = channels / groups * spatial;
  // Scale and bias per channel, or per group when they hold one value a group.
  bool per_group = s.flag;
  // With one value a group, the span is a whole run and the count is groups, so the index in
  // normalise comes down to r % groups.
  normalise(g.in[0], g.out[0], n * groups, length, eps, scale, bias, per_group ? length : spatial,
            per_group ? groups : channels, false);
}

// A fused GroupNormalization (Op::norm_act): per-channel scale and bias, then the activation,
// the per-channel output scale and the residual, all in 64-bit arithmetic.
template <class T>
void run_norm_act(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  const std::int64_t n = in.dims[0], channels = in.dims[1];
  const std::int64_t spatial = in.elements() / std::max<std::int64_t>(1, n * channels);
  const std::int64_t groups = s.axis, length = channels / groups * spatial;
  // 1 applies the erf form of GELU; 2 gates the first half of the channels with the sigmoid of the
  // second half, so the output has half as many channels. Any other value leaves the normalised
  // values as they are.
  const std::int64_t activation = s.a[0];
  const std::int64_t outs = activation == 2 ? channels / 2 : channels;
  // The second input is the residual here, not a scale: scale and bias come from s.weights and
  // s.bias.
  const T* residual = g.in.size() > 1 ? g.in[1] : nullptr;
  std::vector<double> mean(static_cast<std::size_t>(groups)), inv(mean.size());
  for (std::int64_t b = 0; b < n; ++b) {
    const T* x = g.in[0] + b * channels * spatial;
    // Statistics of all groups must be ready before any output is written, since a gated channel
    // also reads channel c + outs, which can lie in another group.
    for (std::int64_t q = 0; q < groups; ++q) {
      const T* xq = x + q * length;
      double sum = 0, squares = 0;
      for (std::int64_t k = 0; k < length; ++k) sum += static_cast<double>(xq[k]);
      const double m = sum / static_cast<double>(length);
      for (std::int64_t k = 0; k < length; ++k)
        squares += (static_cast<double>(xq[k]) - m) * (static_cast<double>(xq[k]) - m);
      mean[static_cast<std::size_t>(q)] = m;
      inv[static_cast<std::size_t>(q)] = 1.0 / std::sqrt(squares / static_cast<double>(length) + s.value);
    }
    const auto normal = [&](std::int64_t c, std::int64_t t) {
      // Channels per group divide the channel number: with 8 channels in 4 groups, channel 5
      // belongs to group 5 / 2 = 2.
      const auto q = static_cast<std::size_t>(c / (channels / groups));
      return (static_cast<double>(x[c * spatial + t]) - mean[q]) * inv[q] *
                 s.weights[static_cast<std::size_t>(c)] +
             s.bias[static_cast<std::size_t>(c)];
    };
    for (std::int64_t c = 0; c < outs; ++c)
      for (std::int64_t t = 0; t < spatial; ++t) {
        double v = normal(c, t);
        if (activation == 1) v = 0.5 * v * (1.0 + std::erf(v * 0.70710678118654752440));
        // With 8 channels outs is 4, so output channel 1 is gated by normalised channel 5.
        if (activation == 2) v *= 1.0 / (1.0 + std::exp(-normal(c + outs, t)));
        if (!s.channel_scale.empty()) v *= s.channel_scale[static_cast<std::size_t>(c)];
        // Counts in the output's layout, with outs channels per batch item. The residual is read
        // at the same place, so it must have the output's shape, not the input's.
        const std::int64_t at = (b * outs + c) * spatial + t;
        if (residual) v += static_cast<double>(residual[at]);
        g.out[0][at] = static_cast<T>(v);
      }
  }
}

// ---- planning

Result<void> plan_norm(Planner& p) {
  const Node& node = p.node();
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  s.value = p.attr_f("epsilon", 1e-5f);
  if (rank < 2 && s.op != Op::layer_norm) return p.fail("input of rank below 2");
  std::int64_t expected = 0;
  if (s.op == Op::layer_norm) {
    auto axis = p.axis_in(p.attr_i("axis", -1), rank);
    if (!axis) return Error(axis.error());
    s.axis = *axis;
    expected = 1;
    // A LayerNormalization needs one scale value for each place in a run: [2, 5, 8] expects 8 for
    // axis -1 and 40 for axis 1.
    for (std::size_t k = static_cast<std::size_t>(*axis); k < rank; ++k) expected *= xs.dims[k];
  } else if (s.op == Op::instance_norm) {
    expected = xs.dims[1];
  } else {
    // s.axis holds the group count for this kind. The default of 0 makes a missing num_groups fail
    // in the check below.
    s.axis = p.attr_i("num_groups", 0);
    if (s.axis <= 0 || xs.dims[1] % s.axis != 0) return p.fail("channels do not divide into num_groups");
    expected = xs.dims[1];
  }
  for (std::size_t k = 1; k <= 2; ++k) {
    auto v = p.input(k);
    if (!v) return Error(v.error());
    if (!*v) {
      if (s.op != Op::layer_norm || k == 1) return p.fail(cat("input ", k, " is missing"));
      continue;
    }
    std::int64_t n = (*v)->shape.elements();
    // When num_groups equals the channel count this branch wins, and both readings pick the same
    // value because a run is then exactly one channel.
    if (s.op == Op::group_norm && n == s.axis)
      s.flag = true;
    else if (n != expected)
      return p.fail(cat("scale or bias of ", n, " values, ", expected, " expected"));
    s.inputs.push_back(p.id_of(node.inputs[k]));
  }
  if (node.outputs.size() > 1) return p.fail("only the normalised output is supported");
  return p.output(xs, xt);
}

}  // namespace

void add_normalisation_ops(OpTable& table, const FastKernelSet& fast) {
  const StepKernels norm{run_norm<float>, run_norm<std::int64_t>, fast.norm};
  table.add({"LayerNormalization", Op::layer_norm, plan_norm}, norm);
  table.add({"InstanceNormalization", Op::instance_norm, plan_norm}, norm);
  table.add({"GroupNormalization", Op::group_norm, plan_norm}, norm);
  // Only kernels are registered for the fused kind; it gets no operator name and no planner in
  // this table.
  table.add_kernels(Op::norm_act, {run_norm_act<float>, run_norm_act<std::int64_t>, fast.norm_act});
}

}  // namespace tamrix::graph
