// The reductions: Reduce*, ArgMax and ArgMin, CumSum, and Softmax and LogSoftmax along an axis.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "graph/kernel_loops.hpp"
#include "graph/ops.hpp"
#include "graph/planner.hpp"

namespace tamrix::graph {

namespace {

using loops::Dims;
using loops::for_each_index;

// ---- kernels

// Reductions over `axes` (s.a, sorted, non-negative), accumulated in 64-bit.
template <class T>
void run_reduce(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  TensorShape kept = in;
  // Reduced axes shrink to 1 even when the output drops them; that leaves the element count and
  // order unchanged, so the kernel need not know about keepdims.
  for (auto a : s.a) kept.dims[static_cast<std::size_t>(a)] = 1;
  Dims sk = row_major_strides(kept);
  // Stride 0 sends all values of a run to one accumulator. For [2, 3] reduced over axis 1 the
  // strides are {1, 0}, and the value at (1, 2) lands in acc[1].
  for (auto a : s.a) sk[static_cast<std::size_t>(a)] = 0;
  Dims si = row_major_strides(in);
  // Each start value is neutral for its operation, so the first value replaces or joins it
  // unchanged. An empty run keeps it: 0 for a sum, 1 for a product.
  double start = 0;
  if (s.op == Op::reduce_prod) start = 1;
  if (s.op == Op::reduce_max) start = -std::numeric_limits<double>::infinity();
  if (s.op == Op::reduce_min) start = std::numeric_limits<double>::infinity();
  std::vector<double> acc(static_cast<std::size_t>(kept.elements()), start);
  // Log-sum-exp subtracts each run's largest value first.
  std::vector<double> top;
  // Without this, large values would overflow in exp. For 1000 and 1000 the top is 1000, the
  // shifted terms add up to 1 + 1 = 2, and the result is log 2 + 1000, about 1000.69.
  if (s.op == Op::reduce_log_sum_exp) {
    top.assign(acc.size(), -std::numeric_limits<double>::infinity());
    for_each_index(in.dims, si, sk, 0, 0, [&](std::int64_t i, std::int64_t o) {
      auto& t = top[static_cast<std::size_t>(o)];
      t = std::max(t, static_cast<double>(g.in[0][i]));
    });
    // An infinite top would turn inf - inf into NaN. With 0 in its place, a run of only -inf sums
    // to 0 and its log is -inf again, while a run holding +inf ends at +inf.
    for (auto& t : top)
      if (!std::isfinite(t)) t = 0;
  }
  Op op = s.op;
  for_each_index(in.dims, si, sk, 0, 0, [&](std::int64_t i, std::int64_t o) {
    double v = static_cast<double>(g.in[0][i]);
    double& a = acc[static_cast<std::size_t>(o)];
    switch (op) {
      case Op::reduce_prod:
        a *= v;
        break;
      case Op::reduce_max:
        a = std::max(a, v);
        break;
      case Op::reduce_min:
        a = std::min(a, v);
        break;
      case Op::reduce_l1:
        a += std::fabs(v);
        break;
      case Op::reduce_l2:
      // Both gather squares; reduce_l2 takes the root in the last loop.
      case Op::reduce_sum_square:
        a += v * v;
        break;
      case Op::reduce_log_sum_exp:
        a += std::exp(v - top[static_cast<std::size_t>(o)]);
        break;
      // Sum, mean and log-sum all gather a plain sum and differ only in the last loop.
      default:
        a += v;
    }
  });
  // Number of input values behind each output: [2, 3] over axis 1 gives 6 / 2 = 3. The lower bound
  // of 1 avoids dividing by zero for an empty output.
  double count =
      static_cast<double>(in.elements()) / static_cast<double>(std::max<std::int64_t>(1, kept.elements()));
  // Turns the accumulators into results. For 64-bit integers the final cast cuts off the fraction:
  // the mean of 1 and 2 is 1.5 and is stored as 1.
  for (std::size_t k = 0; k < acc.size(); ++k) {
    double v = acc[k];
    if (op == Op::reduce_mean) v /= count;
    if (op == Op::reduce_l2) v = std::sqrt(v);
    if (op == Op::reduce_log_sum) v = std::log(v);
    if (op == Op::reduce_log_sum_exp) v = std::log(v) + top[k];
    g.out[0][k] = static_cast<T>(v);
  }
}

// Index of the largest (or smallest) value along s.axis; s.flag takes the last of equal ones.
template <class T>
void run_arg(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  auto axis = static_cast<std::size_t>(s.axis);
  // Splits the shape around the axis: outer counts the blocks before it, and inner is the distance
  // between neighbours along it.
  std::int64_t outer = 1, inner = 1;
  for (std::size_t k = 0; k < axis; ++k) outer *= in.dims[k];
  for (std::size_t k = axis + 1; k < in.dims.size(); ++k) inner *= in.dims[k];
  std::int64_t n = in.dims[axis];
  bool largest = s.op == Op::arg_max;
  for (std::int64_t o = 0; o < outer; ++o)
    for (std::int64_t i = 0; i < inner; ++i) {
      // First value of one run. For [2, 3, 4] along axis 1, o = 1 and i = 2 start at 1 * 3 * 4 + 2
      // = 14, and the run reads places 14, 18 and 22.
      const T* x = g.in[0] + o * n * inner + i;
      // Starting with index 0 assumes at least one value in the run; plan_arg refuses an empty
      // axis.
      std::int64_t best = 0;
      for (std::int64_t k = 1; k < n; ++k) {
        T v = x[k * inner], b = x[best * inner];
        // The strict comparison keeps the first of equal values, and s.flag lets a later equal one
        // take over: for 5, 7, 7 the largest is at index 1 without it and at 2 with it.
        bool better = largest ? (v > b || (s.flag && v == b)) : (v < b || (s.flag && v == b));
        if (better) best = k;
      }
      g.out[0][o * inner + i] = static_cast<T>(best);
    }
}

// Running sums along s.axis; s.a = {exclusive, reverse}.
template <class T>
void run_cum_sum(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  auto axis = static_cast<std::size_t>(s.axis);
  std::int64_t outer = 1, inner = 1;
  for (std::size_t k = 0; k < axis; ++k) outer *= in.dims[k];
  for (std::size_t k = axis + 1; k < in.dims.size(); ++k) inner *= in.dims[k];
  std::int64_t n = in.dims[axis];
  bool exclusive = s.a[0] != 0, reverse = s.a[1] != 0;
  for (std::int64_t o = 0; o < outer; ++o)
    for (std::int64_t i = 0; i < inner; ++i) {
      const T* x = g.in[0] + o * n * inner + i;
      T* y = g.out[0] + o * n * inner + i;
      T sum = 0;
      for (std::int64_t step = 0; step < n; ++step) {
        // Reverse only changes the order of the visits; each sum is still written at the place it
        // belongs to.
        std::int64_t k = reverse ? n - 1 - step : step;
        // For 1, 2, 3 the plain result is 1, 3, 6 and the exclusive one 0, 1, 3; reversed they are
        // 6, 5, 3 and 5, 3, 0. The exclusive branch writes y before it reads x at the same place,
        // so the output must not share the input's buffer.
        if (exclusive) {
          y[k * inner] = sum;
          sum += x[k * inner];
        } else {
          sum += x[k * inner];
          y[k * inner] = sum;
        }
      }
    }
}

template <class T>
void run_softmax(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  auto axis = static_cast<std::size_t>(s.axis);
  std::int64_t outer = 1, inner = 1;
  for (std::size_t k = 0; k < axis; ++k) outer *= in.dims[k];
  for (std::size_t k = axis + 1; k < in.dims.size(); ++k) inner *= in.dims[k];
  std::int64_t n = in.dims[axis];
  for (std::int64_t o = 0; o < outer; ++o) {
    for (std::int64_t i = 0; i < inner; ++i) {
      const T* x = g.in[0] + o * n * inner + i;
      T* y = g.out[0] + o * n * inner + i;
      T top = x[0];
      // The largest value is subtracted before exp, so no exponent is above 0 and exp cannot
      // overflow. For floats 1000 and 1001 the terms are about 0.368 and 1, giving 0.269 and
      // 0.731.
      for (std::int64_t k = 1; k < n; ++k) top = std::max(top, x[k * inner]);
      double sum = 0;
      for (std::int64_t k = 0; k < n; ++k) {
        T e = static_cast<T>(std::exp(static_cast<double>(x[k * inner] - top)));
        y[k * inner] = e;
        // The largest value contributes exp(0) = 1, so for finite input the sum is at least 1 and
        // neither the division nor the log below meets a zero.
        sum += static_cast<double>(e);
      }
      // Goes back to x instead of taking the log of y: a value far below the top has an
      // exponential that rounds to 0, yet its log stays finite this way. y has been overwritten by
      // then, so x must be a separate buffer.
      if (s.op == Op::log_softmax) {
        double log_sum = std::log(sum);
        for (std::int64_t k = 0; k < n; ++k)
          y[k * inner] = static_cast<T>(static_cast<double>(x[k * inner] - top) - log_sum);
      } else {
        for (std::int64_t k = 0; k < n; ++k)
          y[k * inner] = static_cast<T>(static_cast<double>(y[k * inner]) / sum);
      }
    }
  }
}

// ---- planning

Result<void> plan_reduce(Planner& p) {
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  auto given = p.ints_attr_or_input("axes", 1);
  if (!given) return Error(given.error());
  Ints axes = given->value_or(Ints{});
  // Empty axes with this attribute set mean no reduction. The step itself is turned into an
  // identity, so run_reduce is not used for it.
  if (axes.empty() && p.attr_i("noop_with_empty_axes", 0) != 0) {
    s.op = Op::identity;
    p.shapes.push_back(xs);
  } else {
    // The set sorts the axes and removes duplicates, as run_reduce expects: on rank 3, axes -1 and
    // 2 both become 2 and count once.
    std::set<std::int64_t> set;
    // Without axes, and without the attribute tested above, the reduction runs over every axis.
    if (axes.empty())
      for (std::size_t k = 0; k < rank; ++k) set.insert(static_cast<std::int64_t>(k));
    for (auto a : axes) {
      auto k = p.axis_in(a, rank);
      if (!k) return Error(k.error());
      set.insert(*k);
    }
    s.a.assign(set.begin(), set.end());
    bool keep = p.attr_i("keepdims", 1) != 0;
    TensorShape out;
    // For [2, 3, 4] reduced over axis 1 this gives [2, 1, 4] with keepdims and [2, 4] without.
    for (std::size_t k = 0; k < rank; ++k) {
      if (!set.contains(static_cast<std::int64_t>(k)))
        out.dims.push_back(xs.dims[k]);
      else if (keep)
        out.dims.push_back(1);
    }
    p.shapes.push_back(out);
  }
  p.dtypes.push_back(xt);
  return {};
}

Result<void> plan_arg(Planner& p) {
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  auto axis = p.axis_in(p.attr_i("axis", 0), rank);
  if (!axis) return Error(axis.error());
  s.axis = *axis;
  s.flag = p.attr_i("select_last_index", 0) != 0;
  TensorShape out = xs;
  if (p.attr_i("keepdims", 1) != 0)
    out.dims[static_cast<std::size_t>(*axis)] = 1;
  else
    out.dims.erase(out.dims.begin() + *axis);
  // run_arg would report index 0 for a run without values, so an empty axis is refused at
  // planning.
  if (xs.dims[static_cast<std::size_t>(*axis)] == 0) return p.fail("an empty axis has no index");
  return p.output(out, DType::i64);
}

Result<void> plan_cum_sum(Planner& p) {
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  // The axis is an input of the node, but the step stores it as a fixed number, so it has to be
  // constant.
  auto given = p.const_ints(1);
  if (!given) return Error(given.error());
  if (given->size() != 1) return p.fail("axis must be one value");
  auto axis = p.axis_in((*given)[0], rank);
  if (!axis) return Error(axis.error());
  s.axis = *axis;
  // The order matters: run_cum_sum reads exclusive from s.a[0] and reverse from s.a[1].
  s.a = {p.attr_i("exclusive", 0), p.attr_i("reverse", 0)};
  return p.output(xs, xt);
}

Result<void> plan_softmax(Planner& p) {
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  // The default is the last axis. Only this one axis is normalised; the axes after it are not
  // merged into the run.
  auto axis = p.axis_in(p.attr_i("axis", -1), rank);
  if (!axis) return Error(axis.error());
  s.axis = *axis;
  return p.output(xs, xt);
}

}  // namespace

void add_reduction_ops(OpTable& table, const FastKernelSet& fast) {
  // All Reduce kinds share one planner and one kernel, which picks the arithmetic by s.op. A new
  // kind needs its start value, its case and its final step in run_reduce.
  const StepKernels reduce{run_reduce<float>, run_reduce<std::int64_t>};
  table.add({"ReduceMean", Op::reduce_mean, plan_reduce}, reduce);
  table.add({"ReduceSum", Op::reduce_sum, plan_reduce}, reduce);
  table.add({"ReduceProd", Op::reduce_prod, plan_reduce}, reduce);
  table.add({"ReduceMax", Op::reduce_max, plan_reduce}, reduce);
  table.add({"ReduceMin", Op::reduce_min, plan_reduce}, reduce);
  table.add({"ReduceL1", Op::reduce_l1, plan_reduce}, reduce);
  table.add({"ReduceL2", Op::reduce_l2, plan_reduce}, reduce);
  table.add({"ReduceSumSquare", Op::reduce_sum_square, plan_reduce}, reduce);
  table.add({"ReduceLogSum", Op::reduce_log_sum, plan_reduce}, reduce);
  table.add({"ReduceLogSumExp", Op::reduce_log_sum_exp, plan_reduce}, reduce);
  const StepKernels arg{run_arg<float>, run_arg<std::int64_t>};
  table.add({"ArgMax", Op::arg_max, plan_arg}, arg);
  table.add({"ArgMin", Op::arg_min, plan_arg}, arg);
  table.add({"CumSum", Op::cum_sum, plan_cum_sum}, {run_cum_sum<float>, run_cum_sum<std::int64_t>});
  // Softmax and LogSoftmax are the only kinds here that also get a kernel from the fast set.
  const StepKernels softmax{run_softmax<float>, run_softmax<std::int64_t>, fast.softmax};
  table.add({"Softmax", Op::softmax, plan_softmax}, softmax);
  table.add({"LogSoftmax", Op::log_softmax, plan_softmax}, softmax);
}

}  // namespace tamrix::graph
