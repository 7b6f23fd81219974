// The plain-loop kernels: elementwise maths, data movement, reductions and normalisations.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "graph/plan.hpp"

namespace tamrix::graph {

// Each stride is the product of the dimensions to its right, built from the end: [2, 3, 4] gives
// [12, 4, 1]. The loop does not run for rank 0 or 1, so a scalar gets an empty list and a vector
// gets [1].
std::vector<std::int64_t> row_major_strides(const TensorShape& shape) {
  std::vector<std::int64_t> strides(shape.dims.size(), 1);
  for (std::size_t k = shape.dims.size(); k-- > 1;) strides[k - 1] = strides[k] * shape.dims[k];
  return strides;
}

// For the four ops left out here, run_plain returns without writing any output.
bool is_plain(Op op) {
  return op != Op::conv && op != Op::conv_transpose && op != Op::matmul && op != Op::gemm;
}

namespace {

using Dims = std::vector<std::int64_t>;

// Visits every index of `dims` (row-major), calling f(offsets) with the offset each of the N
// stride lists gives, the last dimension in a tight inner loop.
template <std::size_t N, class F>
void for_each_offsets(const Dims& dims, const std::array<const Dims*, N>& strides,
                      std::array<std::int64_t, N> offsets, F&& f) {
  std::size_t rank = dims.size();
  // A zero dimension means there is nothing to visit. Without this check the outer loop would
  // still make a pass over the other axes.
  for (auto d : dims)
    if (d == 0) return;
  // A scalar has no last axis to loop over but does hold one value, so f is called once with the
  // starting offsets.
  if (rank == 0) {
    f(offsets);
    return;
  }
  Dims index(rank, 0);
  std::int64_t inner = dims[rank - 1];
  std::array<std::int64_t, N> step{};
  // The stride of the last axis in each view, added after every call in the inner loop.
  for (std::size_t n = 0; n < N; ++n) step[n] = (*strides[n])[rank - 1];
  while (true) {
    // The inner loop moves a copy, so `offsets` stays at the start of the row and the carry below
    // can work from there.
    std::array<std::int64_t, N> at = offsets;
    for (std::int64_t k = 0; k < inner; ++k) {
      f(at);
      for (std::size_t n = 0; n < N; ++n) at[n] += step[n];
    }
    // Advances the outer axes like an odometer, from the second-last to the first. An axis that
    // reaches its end is rewound by its stride times its length and carries into the next. For
    // dims [2, 2, 3] with strides [6, 3, 1], the row starts are 0 and 3, then 6 is rewound to 0
    // and axis 0 adds 6.
    std::size_t d = rank - 1;
    while (true) {
      // There is no axis left to carry into, so every row has been visited; a rank of 1 ends here
      // after its only row.
      if (d == 0) return;
      --d;
      ++index[d];
      for (std::size_t n = 0; n < N; ++n) offsets[n] += (*strides[n])[d];
      if (index[d] < dims[d]) break;
      for (std::size_t n = 0; n < N; ++n) offsets[n] -= (*strides[n])[d] * dims[d];
      index[d] = 0;
    }
  }
}

// The two-view form, in which base_a and base_b are the offsets of the first element. The pairs
// arrive in row-major order of `dims`, and run_binary relies on that order.
template <class F>
void for_each_index(const Dims& dims, const Dims& sa, const Dims& sb, std::int64_t base_a,
                    std::int64_t base_b, F&& f) {
  for_each_offsets<2>(dims, {&sa, &sb}, {base_a, base_b},
                      [&](const std::array<std::int64_t, 2>& at) { f(at[0], at[1]); });
}

// Strides of `shape` read as broadcast to `out` (right-aligned; 0 where it is repeated).
Dims broadcast_strides(const TensorShape& shape, const TensorShape& out) {
  // For shape [3, 1] read as [2, 3, 4] the result is [0, 1, 0]: the added axis and the axis of
  // length 1 stay on the same element, while the middle one moves. The output's rank must be at
  // least the shape's rank, or `shift` would wrap around.
  Dims own = row_major_strides(shape);
  Dims strides(out.dims.size(), 0);
  std::size_t shift = out.dims.size() - shape.dims.size();
  for (std::size_t k = 0; k < shape.dims.size(); ++k) strides[k + shift] = shape.dims[k] == 1 ? 0 : own[k];
  return strides;
}

// Most data movement here comes down to this walk with different strides: a stride of 0 repeats a
// value, a negative one reads backwards, and swapped ones transpose. `dims` is the extent walked,
// which may be smaller than either buffer, as it is for a concat part or a padded input.
template <class T>
void copy_strided(T* dst, const Dims& dst_strides, std::int64_t dst_base, const T* src,
                  const Dims& src_strides, std::int64_t src_base, const Dims& dims) {
  for_each_index(dims, dst_strides, src_strides, dst_base, src_base,
                 [&](std::int64_t d, std::int64_t s) { dst[d] = src[s]; });
}

// The square root of one half turns x into the argument of erf in the exact Gelu; the square root
// of 2/pi belongs to its tanh approximation.
constexpr double kSqrtHalf = 0.70710678118654752440;
constexpr double kSqrtTwoOverPi = 0.79788456080286535588;

// One value of a one-input op; s.value and s.value2 hold the op's parameters.
inline double unary_double(const Step& s, double x) {
  // `unary` falls back to this for the ops it does not handle in the tensor's own type. An op that
  // is not listed returns its input unchanged.
  switch (s.op) {
    case Op::neg:
      return -x;
    case Op::abs:
      return std::fabs(x);
    case Op::sqrt:
      return std::sqrt(x);
    case Op::reciprocal:
      return 1.0 / x;
    case Op::exp:
      return std::exp(x);
    case Op::log:
      return std::log(x);
    case Op::erf:
      return std::erf(x);
    case Op::relu:
      return x > 0 ? x : 0.0;
    case Op::sigmoid:
      return 1.0 / (1.0 + std::exp(-x));
    case Op::tanh:
      return std::tanh(x);
    case Op::floor:
      return std::floor(x);
    case Op::ceil:
      return std::ceil(x);
    case Op::logical_not:
      return x == 0 ? 1.0 : 0.0;
    case Op::sin:
      return std::sin(x);
    case Op::cos:
      return std::cos(x);
    case Op::tan:
      return std::tan(x);
    case Op::asin:
      return std::asin(x);
    case Op::acos:
      return std::acos(x);
    case Op::atan:
      return std::atan(x);
    case Op::sinh:
      return std::sinh(x);
    case Op::cosh:
      return std::cosh(x);
    case Op::asinh:
      return std::asinh(x);
    case Op::acosh:
      return std::acosh(x);
    case Op::atanh:
      return std::atanh(x);
    case Op::sign:
      return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
    case Op::round:
      return std::nearbyint(x);  // halves to even under the default rounding mode
    case Op::isnan:
      return std::isnan(x) ? 1.0 : 0.0;
    case Op::isinf:
      // `value2` switches on the detection of positive infinity and `value` that of negative
      // infinity.
      return (std::isinf(x) && ((x > 0 && s.value2 != 0) || (x < 0 && s.value != 0))) ? 1.0 : 0.0;
    case Op::softplus:
      // Above 20 the exact result differs from x by about exp(-20), roughly 2e-9, and returning x
      // also keeps exp from overflowing for large inputs.
      return x > 20 ? x : std::log1p(std::exp(x));
    case Op::softsign:
      return x / (1.0 + std::fabs(x));
    case Op::gelu:
      if (s.value != 0) return 0.5 * x * (1.0 + std::tanh(kSqrtTwoOverPi * (x + 0.044715 * x * x * x)));
      return 0.5 * x * (1.0 + std::erf(x * kSqrtHalf));
    case Op::hard_sigmoid:
      return std::clamp(static_cast<double>(s.value) * x + static_cast<double>(s.value2), 0.0, 1.0);
    case Op::hard_swish:
      // The factor is 0 from x = -3 down and 1 from x = 3 up, so the result is 0 on the far left
      // and x on the far right.
      return x * std::clamp(x / 6.0 + 0.5, 0.0, 1.0);
    case Op::leaky_relu:
      return x >= 0 ? x : static_cast<double>(s.value) * x;
    case Op::elu:
      return x >= 0 ? x : static_cast<double>(s.value) * (std::exp(x) - 1.0);
    case Op::selu:
      // `value` scales the exponential branch, and `value2` multiplies both branches.
      return static_cast<double>(s.value2) * (x > 0 ? x : static_cast<double>(s.value) * (std::exp(x) - 1.0));
    case Op::clip:
      // The upper bound is applied last, so it wins if the bounds cross. A NaN input passes
      // through, because both comparisons with it are false.
      return std::min(std::max(x, static_cast<double>(s.value)), static_cast<double>(s.value2));
    default:
      return x;
  }
}

// T is the type the tensor is stored in, not always the one the graph names. Casts are handled
// first, then the common ops in T itself, and the remaining ones go through double.
template <class T>
T unary(const Step& s, T x) {
  if (s.op == Op::cast) {
    if (s.to == DType::boolean) return x != 0 ? T(1) : T(0);
    if constexpr (std::is_floating_point_v<T>) {
      // Integers held in floating-point storage still have to lose their fraction, toward zero:
      // -2.7 becomes -2.
      if (s.to == DType::i64) return std::trunc(x);
    }
    return x;
  }
  if constexpr (std::is_floating_point_v<T>) {
    switch (s.op) {
      case Op::neg:
        return -x;
      case Op::abs:
        return std::fabs(x);
      case Op::sqrt:
        return std::sqrt(x);
      case Op::reciprocal:
        return T(1) / x;
      case Op::exp:
        return std::exp(x);
      case Op::log:
        return std::log(x);
      case Op::erf:
        return std::erf(x);
      case Op::relu:
        return x > 0 ? x : T(0);
      case Op::sigmoid:
        return T(1) / (T(1) + std::exp(-x));
      case Op::tanh:
        return std::tanh(x);
      case Op::floor:
        return std::floor(x);
      case Op::ceil:
        return std::ceil(x);
      case Op::identity:
        return x;
      case Op::clip:
        return std::min(std::max(x, static_cast<T>(s.value)), static_cast<T>(s.value2));
      default:
        return static_cast<T>(unary_double(s, static_cast<double>(x)));
    }
  } else {
    // Integers cannot be NaN or infinite and are already whole, so those ops become constants or
    // copies. An op that reaches the default is computed in double and cut toward zero, so the
    // square root of 10 gives 3.
    switch (s.op) {
      case Op::neg:
        return -x;
      case Op::abs:
        return x < 0 ? -x : x;
      case Op::relu:
        return x > 0 ? x : T(0);
      case Op::sign:
        return x > 0 ? T(1) : x < 0 ? T(-1) : T(0);
      case Op::logical_not:
        return x == 0 ? T(1) : T(0);
      case Op::isnan:
      case Op::isinf:
        return T(0);
      case Op::identity:
      case Op::floor:
      case Op::ceil:
      case Op::round:
        return x;
      case Op::clip:
        return std::min(std::max(x, static_cast<T>(s.value)), static_cast<T>(s.value2));
      default:
        return static_cast<T>(unary_double(s, static_cast<double>(x)));
    }
  }
}

// Comparisons and logical ops return 0 or 1 in the operand type. `fmod` matters to `mod` alone.
template <class T>
T binary(Op op, T a, T b, bool fmod) {
  switch (op) {
    case Op::add:
      return a + b;
    case Op::sub:
      return a - b;
    case Op::mul:
      return a * b;
    case Op::div:
      if constexpr (std::is_integral_v<T>) {
        // An integer division by zero would be undefined behaviour, so it yields 0; floating-point
        // division keeps the usual infinity or NaN.
        if (b == 0) return 0;
      }
      return a / b;
    case Op::pow:
      if constexpr (std::is_floating_point_v<T>) {
        // Squaring is computed as a plain product, without a call to pow.
        if (b == T(2)) return a * a;
        return std::pow(a, b);
      } else {
        return static_cast<T>(std::pow(static_cast<double>(a), static_cast<double>(b)));
      }
    case Op::mod:
      if constexpr (std::is_integral_v<T>) {
        if (b == 0) return 0;
        T r = a % b;
        // The C++ remainder takes the sign of the dividend. Unless fmod is set, it is moved to the
        // divisor's sign: -7 mod 3 starts as -1 and becomes 2.
        if (!fmod && r != 0 && ((r < 0) != (b < 0))) r += b;
        return r;
      } else {
        T r = std::fmod(a, b);
        if (!fmod && r != 0 && ((r < 0) != (b < 0))) r += b;
        return r;
      }
    case Op::min:
      return std::min(a, b);
    case Op::max:
      return std::max(a, b);
    case Op::equal:
      return a == b ? T(1) : T(0);
    case Op::less:
      return a < b ? T(1) : T(0);
    case Op::greater:
      return a > b ? T(1) : T(0);
    case Op::less_equal:
      return a <= b ? T(1) : T(0);
    case Op::greater_equal:
      return a >= b ? T(1) : T(0);
    case Op::logical_and:
      return (a != 0 && b != 0) ? T(1) : T(0);
    case Op::logical_or:
      return (a != 0 || b != 0) ? T(1) : T(0);
    case Op::logical_xor:
      return ((a != 0) != (b != 0)) ? T(1) : T(0);
    case Op::prelu:
      // The second operand is the slope, applied to negative inputs only.
      return a < 0 ? a * b : a;
    default:
      return a;
  }
}

// Takes a direct loop when neither input needs broadcasting, and a strided walk otherwise.
template <class T>
void run_binary(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& out = *g.out_shapes[0];
  T* dst = g.out[0];
  const T* x = g.in[0];
  const T* y = g.in[1];
  Op op = s.op;
  bool fmod = s.flag;
  if (*g.in_shapes[0] == out && *g.in_shapes[1] == out) {
    std::int64_t n = out.elements();
    // Add and mul get loops of their own, so the op is not tested again for each element.
    if (op == Op::add) {
      for (std::int64_t k = 0; k < n; ++k) dst[k] = x[k] + y[k];
    } else if (op == Op::mul) {
      for (std::int64_t k = 0; k < n; ++k) dst[k] = x[k] * y[k];
    } else {
      for (std::int64_t k = 0; k < n; ++k) dst[k] = binary(op, x[k], y[k], fmod);
    }
    return;
  }
  Dims sx = broadcast_strides(*g.in_shapes[0], out);
  Dims sy = broadcast_strides(*g.in_shapes[1], out);
  // Pair offsets of x and y; the output is written in order.
  std::int64_t o = 0;
  // The walk follows the output's row-major order, so a running counter is enough for the
  // destination while x and y jump by their broadcast strides.
  for_each_index(out.dims, sx, sy, 0, 0,
                 [&](std::int64_t i, std::int64_t j) { dst[o++] = binary(op, x[i], y[j], fmod); });
}

// Walks the condition, both choices and the output together, each with its own strides. Any
// nonzero condition picks the first choice. Both choices and the condition may be broadcast.
template <class T>
void run_where(const KernelArgs<T>& g) {
  const TensorShape& out = *g.out_shapes[0];
  Dims sc = broadcast_strides(*g.in_shapes[0], out);
  Dims sx = broadcast_strides(*g.in_shapes[1], out);
  Dims sy = broadcast_strides(*g.in_shapes[2], out);
  Dims so = row_major_strides(out);
  for_each_offsets<4>(out.dims, {&sc, &sx, &sy, &so}, {0, 0, 0, 0},
                      [&](const std::array<std::int64_t, 4>& at) {
                        g.out[0][at[3]] = g.in[0][at[0]] != 0 ? g.in[1][at[1]] : g.in[2][at[2]];
                      });
}

// Constant padding fills the whole output and copies the surviving block over it. The reflect and
// edge modes work out a source index for each output element instead.
template <class T>
void run_pad(const Step& s, const KernelArgs<T>& g) {
  // s.a: begin pads per axis, s.b: end pads; s.c[0]: 0 constant, 1 reflect, 2 edge.
  const TensorShape& in = *g.in_shapes[0];
  const TensorShape& out = *g.out_shapes[0];
  std::size_t rank = in.dims.size();
  Dims so = row_major_strides(out);
  Dims si = row_major_strides(in);
  if (s.c[0] == 0) {
    std::fill_n(g.out[0], out.elements(), static_cast<T>(s.value));
    // Copy the part of the input that survives (negative pads crop).
    Dims dims(rank);
    std::int64_t dst_base = 0;
    std::int64_t src_base = 0;
    for (std::size_t k = 0; k < rank; ++k) {
      // lo and hi bound the input indices that remain along this axis. With length 5, a begin pad
      // of -1 and an end pad of 2, the output has length 6, lo is 1 and hi is 5, so four values
      // are copied from input index 1 to output index 0.
      std::int64_t lo = std::max<std::int64_t>(0, -s.a[k]);
      std::int64_t hi = std::min(in.dims[k], out.dims[k] - s.a[k]);
      // If the pads crop away the whole axis the extent becomes 0, and the copy then visits
      // nothing.
      dims[k] = std::max<std::int64_t>(0, hi - lo);
      src_base += lo * si[k];
      dst_base += (lo + s.a[k]) * so[k];
    }
    copy_strided(g.out[0], so, dst_base, g.in[0], si, src_base, dims);
    return;
  }
  Dims index(rank, 0);
  std::int64_t n = out.elements();
  for (std::int64_t o = 0; o < n; ++o) {
    std::int64_t rest = o;
    std::int64_t src = 0;
    for (std::size_t k = 0; k < rank; ++k) {
      // Recovers the output's coordinate on this axis and shifts it into input coordinates, where
      // it may be negative or beyond the end.
      std::int64_t i = rest / so[k] - s.a[k];
      rest %= so[k];
      std::int64_t len = in.dims[k];
      // An axis of length 1 has nothing to mirror and would give a period of 0, so it takes the
      // clamping branch, which always reads index 0.
      if (s.c[0] == 1 && len > 1) {
        std::int64_t period = 2 * (len - 1);
        // The second modulo makes negative indices positive. With length 4 the period is 6: index
        // -2 becomes 4 and then 2, and index 5 becomes 1, so the edge value is not repeated.
        i = ((i % period) + period) % period;
        if (i >= len) i = period - i;
      } else {
        i = std::clamp<std::int64_t>(i, 0, len - 1);
      }
      src += i * si[k];
    }
    g.out[0][o] = g.in[0][src];
  }
}

// Handles each run along the axis separately. The elements of a run lie `inner` apart, so with
// shape [2, 3, 4] and axis 1 there are 2 * 4 runs of three values with a step of 4.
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
      // The largest value is subtracted before exp. The biggest term is then exp(0) = 1, so large
      // inputs do not overflow and the sum does not vanish when all inputs are very negative.
      T top = x[0];
      for (std::int64_t k = 1; k < n; ++k) top = std::max(top, x[k * inner]);
      double sum = 0;
      for (std::int64_t k = 0; k < n; ++k) {
        T e = static_cast<T>(std::exp(static_cast<double>(x[k * inner] - top)));
        y[k * inner] = e;
        sum += static_cast<double>(e);
      }
      if (s.op == Op::log_softmax) {
        // Computed from the differences rather than as the log of the quotient, so a term whose
        // exp has rounded to 0 still gets a finite log. This reads x again after y was written, so
        // the input and output must not share a buffer for this op.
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

// Normalises `groups` runs of `length` values each; run r's values get scale and bias from
// `per_value` (indexed by the value's place in the run) or `per_run` (indexed by r).
template <class T>
void normalise(const T* x, T* y, std::int64_t groups, std::int64_t length, double epsilon, const T* scale,
               const T* bias, std::int64_t channel_span, std::int64_t channels, bool per_value) {
  // Goes over each run for the mean, for the variance and for the output. The sums are kept in
  // double, so long runs of float values lose little precision.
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
    // Divides by the full length, not by length - 1.
    var /= static_cast<double>(length);
    // Epsilon sits inside the root, so a run of equal values, whose variance is 0, does not divide
    // by zero when epsilon is positive.
    double inv = 1.0 / std::sqrt(var + epsilon);
    for (std::int64_t k = 0; k < length; ++k) {
      // The flat position divided by the span of one channel, modulo the channels, gives the
      // channel. With 4 channels of 10 values in 2 groups, run 3 is the second batch item's second
      // group; place 15 is flat position 75, so 75 / 10 = 7, and 7 % 4 gives channel 3.
      std::int64_t c = per_value ? k : ((r * length + k) / channel_span) % channels;
      double v = (static_cast<double>(xr[k]) - mean) * inv;
      if (scale) v *= static_cast<double>(scale[c]);
      if (bias) v += static_cast<double>(bias[c]);
      yr[k] = static_cast<T>(v);
    }
  }
}

// Turns the three normalisations into runs for `normalise`; they differ in what makes up a run and
// in how scale and bias are looked up. Scale and bias are optional and count as absent when the
// step has fewer inputs.
template <class T>
void run_norm(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  const T* scale = g.in.size() > 1 ? g.in[1] : nullptr;
  const T* bias = g.in.size() > 2 ? g.in[2] : nullptr;
  double eps = s.value;
  if (s.op == Op::layer_norm) {
    // Every axis from s.axis on belongs to one run: shape [2, 3, 4] with axis 2 gives 6 runs of 4.
    // Scale and bias are looked up by the place within the run.
    std::int64_t outer = 1, inner = 1;
    for (std::size_t k = 0; k < in.dims.size(); ++k)
      (static_cast<std::int64_t>(k) < s.axis ? outer : inner) *= in.dims[k];
    normalise(g.in[0], g.out[0], outer, inner, eps, scale, bias, 1, inner, true);
    return;
  }
  std::int64_t n = in.dims[0];
  std::int64_t channels = in.dims.size() > 1 ? in.dims[1] : 1;
  // The max avoids a division by zero when the batch or the channel count is 0.
  std::int64_t spatial = in.elements() / std::max<std::int64_t>(1, n * channels);
  if (s.op == Op::instance_norm) {
    // Each channel of each batch item is a run of its own, so the span of a channel equals the run
    // length.
    normalise(g.in[0], g.out[0], n * channels, spatial, eps, scale, bias, spatial, channels, false);
    return;
  }
  // For this op s.axis holds the number of groups, not an axis.
  std::int64_t groups = s.axis;
  std::int64_t length = channels / groups * spatial;
  // Scale and bias per channel, or per group when they hold one value a group.
  bool per_group = s.flag;
  // With one value per group, the span becomes the whole run and the count the number of groups,
  // so the same lookup formula gives the group's index.
  normalise(g.in[0], g.out[0], n * groups, length, eps, scale, bias, per_group ? length : spatial,
            per_group ? groups : channels, false);
}

// Einsum over explicit letters: s.a holds, per operand and then the output, the letter ids of
// its axes separated by -1; s.b the size of each letter.
template <class T>
void run_einsum(const Step& s, const KernelArgs<T>& g) {
  // Each list of letters, the output's included, ends in -1. With i, j, k as 0, 1, 2, the product
  // ij,jk->ik is stored as 0 1 -1 1 2 -1 0 2 -1. The last -1 opens one empty term too many, which
  // is popped below.
  std::vector<Dims> terms(1);
  for (auto v : s.a) {
    if (v < 0)
      terms.emplace_back();
    else
      terms.back().push_back(v);
  }
  terms.pop_back();
  const Dims& out_letters = terms.back();
  std::size_t letters = s.b.size();
  std::size_t operands = terms.size() - 1;
  std::vector<Dims> strides(operands, Dims(letters, 0));
  for (std::size_t t = 0; t < operands; ++t) {
    Dims own = row_major_strides(*g.in_shapes[t]);
    // The strides are added up, so a letter used twice in one operand walks its diagonal: for a 3
    // by 3 input, ii gets a stride of 3 + 1 = 4. Letters an operand lacks keep stride 0.
    for (std::size_t k = 0; k < terms[t].size(); ++k)
      strides[t][static_cast<std::size_t>(terms[t][k])] += own[k];
  }
  // Output letters first, then the summed ones; the sum runs innermost.
  Dims order = out_letters;
  for (std::size_t l = 0; l < letters; ++l)
    if (std::find(out_letters.begin(), out_letters.end(), static_cast<std::int64_t>(l)) == out_letters.end())
      order.push_back(static_cast<std::int64_t>(l));
  std::int64_t out_count = g.out_shapes[0]->elements();
  // Stays 1 when no letter is summed, so each output element is then a single product.
  std::int64_t sum_count = 1;
  for (std::size_t k = out_letters.size(); k < order.size(); ++k)
    sum_count *= s.b[static_cast<std::size_t>(order[k])];
  Dims index(order.size(), 0);
  for (std::int64_t o = 0; o < out_count; ++o) {
    double acc = 0;
    for (std::int64_t r = 0; r < sum_count; ++r) {
      double prod = 1;
      for (std::size_t t = 0; t < operands; ++t) {
        std::int64_t off = 0;
        for (std::size_t k = 0; k < order.size(); ++k)
          off += index[k] * strides[t][static_cast<std::size_t>(order[k])];
        prod *= static_cast<double>(g.in[t][off]);
      }
      acc += prod;
      // Advances the summed letters only. After sum_count turns they have all wrapped back to 0,
      // ready for the next output element.
      for (std::size_t k = order.size(); k-- > out_letters.size();) {
        if (++index[k] < s.b[static_cast<std::size_t>(order[k])]) break;
        index[k] = 0;
      }
    }
    g.out[0][o] = static_cast<T>(acc);
    // The output letters move once per element, the last one fastest, which matches the row-major
    // order of `o`.
    for (std::size_t k = out_letters.size(); k-- > 0;) {
      if (++index[k] < s.b[static_cast<std::size_t>(order[k])]) break;
      index[k] = 0;
    }
  }
}

// Reductions over `axes` (s.a, sorted, non-negative), accumulated in 64-bit.
template <class T>
void run_reduce(const Step& s, const KernelArgs<T>& g) {
  // Reduced axes get length 1 and stride 0 in the accumulator's view, so every input of a group
  // lands on the same slot. Shape [2, 3] reduced over axis 1 gives strides [1, 0] and two slots.
  const TensorShape& in = *g.in_shapes[0];
  TensorShape kept = in;
  for (auto a : s.a) kept.dims[static_cast<std::size_t>(a)] = 1;
  Dims sk = row_major_strides(kept);
  for (auto a : s.a) sk[static_cast<std::size_t>(a)] = 0;
  Dims si = row_major_strides(in);
  // The start value leaves the first combination unchanged; it is also what the accumulator holds
  // when a group has no inputs.
  double start = 0;
  if (s.op == Op::reduce_prod) start = 1;
  if (s.op == Op::reduce_max) start = -std::numeric_limits<double>::infinity();
  if (s.op == Op::reduce_min) start = std::numeric_limits<double>::infinity();
  std::vector<double> acc(static_cast<std::size_t>(kept.elements()), start);
  // Log-sum-exp subtracts each run's largest value first.
  std::vector<double> top;
  if (s.op == Op::reduce_log_sum_exp) {
    top.assign(acc.size(), -std::numeric_limits<double>::infinity());
    for_each_index(in.dims, si, sk, 0, 0, [&](std::int64_t i, std::int64_t o) {
      auto& t = top[static_cast<std::size_t>(o)];
      t = std::max(t, static_cast<double>(g.in[0][i]));
    });
    // Subtracting an infinite maximum from itself would give NaN. With 0 in its place, a group of
    // only negative infinities sums to 0 and its log is negative infinity again.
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
      case Op::reduce_sum_square:
        a += v * v;
        break;
      case Op::reduce_log_sum_exp:
        // Every exponent is at most 0 when the maximum is finite, so exp cannot overflow; the
        // maximum is added back after the log.
        a += std::exp(v - top[static_cast<std::size_t>(o)]);
        break;
      // Sum, mean and log-sum all add up the plain values here and differ only in the last loop.
      default:
        a += v;
    }
  });
  // The number of inputs behind each output, used by the mean; the max keeps the divisor above
  // zero for an empty result.
  double count =
      static_cast<double>(in.elements()) / static_cast<double>(std::max<std::int64_t>(1, kept.elements()));
  for (std::size_t k = 0; k < acc.size(); ++k) {
    double v = acc[k];
    if (op == Op::reduce_mean) v /= count;
    if (op == Op::reduce_l2) v = std::sqrt(v);
    if (op == Op::reduce_log_sum) v = std::log(v);
    if (op == Op::reduce_log_sum_exp) v = std::log(v) + top[k];
    // Axes of length 1 do not change row-major order, so slot k is output k whether or not the
    // result keeps the reduced axes.
    g.out[0][k] = static_cast<T>(v);
  }
}

// Index of the largest (or smallest) value along s.axis; s.flag takes the last of equal ones.
template <class T>
void run_arg(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  auto axis = static_cast<std::size_t>(s.axis);
  std::int64_t outer = 1, inner = 1;
  for (std::size_t k = 0; k < axis; ++k) outer *= in.dims[k];
  for (std::size_t k = axis + 1; k < in.dims.size(); ++k) inner *= in.dims[k];
  std::int64_t n = in.dims[axis];
  bool largest = s.op == Op::arg_max;
  for (std::int64_t o = 0; o < outer; ++o)
    for (std::int64_t i = 0; i < inner; ++i) {
      const T* x = g.in[0] + o * n * inner + i;
      std::int64_t best = 0;
      for (std::int64_t k = 1; k < n; ++k) {
        T v = x[k * inner], b = x[best * inner];
        // The strict comparison keeps the first of equal values, and the flag lets a later one
        // replace it: for the largest of 3, 7, 7 the result is 1, or 2 with the flag set.
        bool better = largest ? (v > b || (s.flag && v == b)) : (v < b || (s.flag && v == b));
        if (better) best = k;
      }
      // The axis has gone from the output or has length 1, so the offset leaves out n.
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
        // For inputs 1, 2, 3 the plain result is 1, 3, 6; exclusive gives 0, 1, 3; reverse gives
        // 6, 5, 3; both together give 5, 3, 0. Results are stored at the place of the input they
        // belong to, also in reverse.
        std::int64_t k = reverse ? n - 1 - step : step;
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

// Keeps the upper (s.flag) or lower triangle of the last two axes from diagonal s.axis on.
template <class T>
void run_trilu(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  std::size_t rank = in.dims.size();
  std::int64_t rows = in.dims[rank - 2], cols = in.dims[rank - 1];
  // Leading axes count as a stack of matrices. An empty matrix gives no passes and avoids dividing
  // by zero.
  std::int64_t mats = rows * cols == 0 ? 0 : in.elements() / (rows * cols);
  for (std::int64_t m = 0; m < mats; ++m)
    for (std::int64_t r = 0; r < rows; ++r)
      for (std::int64_t c = 0; c < cols; ++c) {
        std::int64_t at = (m * rows + r) * cols + c;
        // c - r is the diagonal's number, 0 on the main one and positive above it. Upper with
        // s.axis 1 drops the main diagonal, while lower with s.axis 0 keeps it.
        bool keep = s.flag ? c - r >= s.axis : c - r <= s.axis;
        g.out[0][at] = keep ? g.in[0][at] : T(0);
      }
}

// Index read from a tensor of indices, checked against the axis length and wrapped when negative.
template <class T>
std::int64_t checked_index(T raw, std::int64_t dim) {
  // With a length of 5, -1 becomes 4, while -6 and 5 throw std::out_of_range. Nothing in the
  // kernels catches it, so it reaches the caller of run_plain, possibly with the output partly
  // written.
  auto v = static_cast<std::int64_t>(raw);
  if (v < -dim || v >= dim) throw std::out_of_range(cat("index ", v, " outside 0..", dim - 1));
  return v < 0 ? v + dim : v;
}

// Applies one update to a value already in the output. When several updates hit the same place,
// the reductions accumulate them, while the default leaves the last one written.
template <class T>
void combine(T& into, T value, std::int64_t reduction) {
  switch (reduction) {
    case 1:
      into += value;
      break;
    case 2:
      into *= value;
      break;
    case 3:
      into = std::max(into, value);
      break;
    case 4:
      into = std::min(into, value);
      break;
    default:
      into = value;
  }
}

// ScatterND: s.axis the reduction (0 none, 1 add, 2 mul, 3 max, 4 min).
template <class T>
void run_scatter_nd(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& data = *g.in_shapes[0];
  const TensorShape& idx = *g.in_shapes[1];
  std::int64_t total = data.elements();
  // The output starts as a copy of the data, so places that no index names keep their value and
  // reductions have something to combine with.
  std::copy_n(g.in[0], total, g.out[0]);
  // The last axis of the indices says how many leading data axes a tuple fixes, and the rest form
  // the slice it updates. For data [4, 5], indices [3, 1] replace three whole rows of 5, while
  // indices [3, 2] set three single values.
  auto depth = static_cast<std::size_t>(idx.dims.back());
  Dims strides = row_major_strides(data);
  std::int64_t slice = 1;
  for (std::size_t k = depth; k < data.dims.size(); ++k) slice *= data.dims[k];
  std::int64_t tuples = depth == 0 ? 0 : idx.elements() / static_cast<std::int64_t>(depth);
  for (std::int64_t t = 0; t < tuples; ++t) {
    std::int64_t base = 0;
    for (std::size_t k = 0; k < depth; ++k)
      base += checked_index(g.in[1][t * static_cast<std::int64_t>(depth) + static_cast<std::int64_t>(k)],
                            data.dims[k]) *
              strides[k];
    // The updates lie slice after slice in tuple order, so tuple t owns the values from t * slice
    // on.
    for (std::int64_t e = 0; e < slice; ++e) combine(g.out[0][base + e], g.in[2][t * slice + e], s.axis);
  }
}

// The offset in the data of index element `e`: its own place, with the coordinate along `axis`
// replaced by `index` (already checked against that axis's length).
inline std::int64_t element_offset(std::int64_t e, const Dims& index_strides, const Dims& data_strides,
                                   std::size_t axis, std::int64_t index) {
  // Splits e into its coordinates in the index tensor and rebuilds an offset in the data. With
  // indices [2, 2], data [3, 4] and axis 0, element 3 has coordinates (1, 1); an index of 2 then
  // gives 2 * 4 + 1 = 9.
  std::int64_t rest = e, at = 0;
  for (std::size_t k = 0; k < index_strides.size(); ++k) {
    const std::int64_t i = rest / index_strides[k];
    rest %= index_strides[k];
    at += (k == axis ? index : i) * data_strides[k];
  }
  return at;
}

// ScatterElements along s.axis; s.a[0] the reduction as for ScatterND.
template <class T>
void run_scatter_elements(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& data = *g.in_shapes[0];
  const TensorShape& idx = *g.in_shapes[1];
  std::copy_n(g.in[0], data.elements(), g.out[0]);
  Dims sd = row_major_strides(data);
  Dims si = row_major_strides(idx);
  auto axis = static_cast<std::size_t>(s.axis);
  std::int64_t n = idx.elements();
  for (std::int64_t e = 0; e < n; ++e) {
    // Only the coordinate along the axis is checked. The others come from the index tensor's
    // shape, which must therefore fit inside the data on every other axis.
    const std::int64_t at = element_offset(e, si, sd, axis, checked_index(g.in[1][e], data.dims[axis]));
    combine(g.out[0][at], g.in[2][e], s.a[0]);
  }
}

// The reading counterpart of run_scatter_elements: it uses the same offsets, and the output has
// the shape of the index tensor, so element e is written at place e.
template <class T>
void run_gather_elements(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& data = *g.in_shapes[0];
  const TensorShape& idx = *g.in_shapes[1];
  Dims sd = row_major_strides(data);
  Dims si = row_major_strides(idx);
  auto axis = static_cast<std::size_t>(s.axis);
  std::int64_t n = idx.elements();
  for (std::int64_t e = 0; e < n; ++e) {
    const std::int64_t at = element_offset(e, si, sd, axis, checked_index(g.in[1][e], data.dims[axis]));
    g.out[0][e] = g.in[0][at];
  }
}

// Finds the source of each output element by taking its coordinate on each axis modulo the input's
// length, so repeat counts are never needed, only the two shapes.
template <class T>
void run_tile(const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  const TensorShape& out = *g.out_shapes[0];
  // An empty input would make the modulo below divide by zero, and there is nothing to copy.
  if (in.elements() == 0) return;
  Dims si = row_major_strides(in);
  Dims so = row_major_strides(out);
  std::int64_t n = out.elements();
  std::size_t rank = in.dims.size();
  for (std::int64_t o = 0; o < n; ++o) {
    std::int64_t rest = o, at = 0;
    for (std::size_t k = 0; k < rank; ++k) {
      std::int64_t i = rest / so[k];
      rest %= so[k];
      at += (i % in.dims[k]) * si[k];
    }
    g.out[0][o] = g.in[0][at];
  }
}

// Sum, Mean, Max or Min of any number of broadcast inputs.
template <class T>
void run_variadic(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& out = *g.out_shapes[0];
  Dims so = row_major_strides(out);
  // The first input, broadcast to the output's shape, seeds the result, and the others are folded
  // in one at a time with the pairwise op. This needs at least one input.
  copy_strided(g.out[0], so, 0, g.in[0], broadcast_strides(*g.in_shapes[0], out), 0, out.dims);
  for (std::size_t k = 1; k < g.in.size(); ++k) {
    const T* x = g.in[k];
    T* y = g.out[0];
    for_each_index(out.dims, so, broadcast_strides(*g.in_shapes[k], out), 0, 0,
                   [&](std::int64_t o, std::int64_t i) { y[o] = binary(s.pairwise, y[o], x[i], false); });
  }
  // The flag turns the sum into a mean. For integers the division cuts toward zero.
  if (s.flag) {
    std::int64_t n = out.elements();
    auto count = static_cast<T>(g.in.size());
    for (std::int64_t k = 0; k < n; ++k) g.out[0][k] /= count;
  }
}

}  // namespace

// Runs one step on buffers that are already allocated, choosing the kernel by op. Output shapes
// are taken as given and are not checked here, so they must agree with the step's parameters.
template <class T>
void run_plain(const Step& s, const KernelArgs<T>& g) {
  switch (s.op) {
    case Op::identity:
    case Op::reshape:
      // A reshape changes only the dims, not the row-major order of the values, so a flat copy is
      // enough.
      std::copy_n(g.in[0], g.out_shapes[0]->elements(), g.out[0]);
      return;
    case Op::cast:
    case Op::neg:
    case Op::abs:
    case Op::sqrt:
    case Op::reciprocal:
    case Op::exp:
    case Op::log:
    case Op::erf:
    case Op::relu:
    case Op::sigmoid:
    case Op::tanh:
    case Op::floor:
    case Op::ceil:
    case Op::logical_not:
    case Op::sin:
    case Op::cos:
    case Op::tan:
    case Op::asin:
    case Op::acos:
    case Op::atan:
    case Op::sinh:
    case Op::cosh:
    case Op::asinh:
    case Op::acosh:
    case Op::atanh:
    case Op::sign:
    case Op::round:
    case Op::isnan:
    case Op::isinf:
    case Op::softplus:
    case Op::softsign:
    case Op::gelu:
    case Op::hard_sigmoid:
    case Op::hard_swish:
    case Op::leaky_relu:
    case Op::elu:
    case Op::selu:
    case Op::clip: {
      std::int64_t n = g.out_shapes[0]->elements();
      for (std::int64_t k = 0; k < n; ++k) g.out[0][k] = unary(s, g.in[0][k]);
      return;
    }
    case Op::add:
    case Op::sub:
    case Op::mul:
    case Op::div:
    case Op::pow:
    case Op::mod:
    case Op::min:
    case Op::max:
    case Op::equal:
    case Op::less:
    case Op::greater:
    case Op::less_equal:
    case Op::greater_equal:
    case Op::logical_and:
    case Op::logical_or:
    case Op::logical_xor:
    case Op::prelu:
      run_binary(s, g);
      return;
    case Op::variadic:
      run_variadic(s, g);
      return;
    case Op::tile:
      run_tile(g);
      return;
    case Op::scatter_nd:
      run_scatter_nd(s, g);
      return;
    case Op::scatter_elements:
      run_scatter_elements(s, g);
      return;
    case Op::gather_elements:
      run_gather_elements(s, g);
      return;
    case Op::trilu:
      run_trilu(s, g);
      return;
    case Op::cum_sum:
      run_cum_sum(s, g);
      return;
    case Op::arg_max:
    case Op::arg_min:
      run_arg(s, g);
      return;
    case Op::where:
      run_where(g);
      return;
    case Op::transpose: {
      // s.a: perm
      Dims si = row_major_strides(*g.in_shapes[0]);
      Dims src(s.a.size());
      // Output axis k steps through the input by the stride of input axis perm[k]. For an input
      // [2, 3] with perm {1, 0}, the strides [3, 1] become [1, 3].
      for (std::size_t k = 0; k < s.a.size(); ++k) src[k] = si[static_cast<std::size_t>(s.a[k])];
      copy_strided(g.out[0], row_major_strides(*g.out_shapes[0]), 0, g.in[0], src, 0, g.out_shapes[0]->dims);
      return;
    }
    case Op::slice: {
      // s.a: start per axis, s.b: step per axis
      Dims si = row_major_strides(*g.in_shapes[0]);
      // The base is the offset of the first element taken. A negative step gives a negative stride
      // and walks back from there: start 4 and step -1 on the last axis read places 4, 3, 2 and so
      // on. Starts must already be resolved to real positions.
      std::int64_t base = 0;
      Dims src(si.size());
      for (std::size_t k = 0; k < si.size(); ++k) {
        base += s.a[k] * si[k];
        src[k] = s.b[k] * si[k];
      }
      copy_strided(g.out[0], row_major_strides(*g.out_shapes[0]), 0, g.in[0], src, base,
                   g.out_shapes[0]->dims);
      return;
    }
    case Op::expand:
      // Repeated axes have a source stride of 0, so the same input value is read again for each
      // repeat.
      copy_strided(g.out[0], row_major_strides(*g.out_shapes[0]), 0, g.in[0],
                   broadcast_strides(*g.in_shapes[0], *g.out_shapes[0]), 0, g.out_shapes[0]->dims);
      return;
    case Op::gather: {
      // s.a: the (normalised) indices; axis s.axis.
      const TensorShape& in = *g.in_shapes[0];
      auto axis = static_cast<std::size_t>(s.axis);
      std::int64_t outer = 1, inner = 1;
      for (std::size_t k = 0; k < axis; ++k) outer *= in.dims[k];
      for (std::size_t k = axis + 1; k < in.dims.size(); ++k) inner *= in.dims[k];
      std::int64_t n = in.dims[axis];
      auto count = static_cast<std::int64_t>(s.a.size());
      // Copies whole blocks of `inner` values. With input [2, 5, 3], axis 1 and indices {4, 0},
      // the second outer part starts by copying from (5 + 4) * 3 = 27 to 2 * 3 = 6. The indices
      // are not checked here.
      for (std::int64_t o = 0; o < outer; ++o)
        for (std::int64_t j = 0; j < count; ++j)
          std::copy_n(g.in[0] + (o * n + s.a[static_cast<std::size_t>(j)]) * inner, inner,
                      g.out[0] + (o * count + j) * inner);
      return;
    }
    case Op::concat: {
      const TensorShape& out = *g.out_shapes[0];
      Dims so = row_major_strides(out);
      auto axis = static_cast<std::size_t>(s.axis);
      // Counts the length along the axis already filled. Each input is written from that point on,
      // using the output's strides so its rows land between those of its neighbours.
      std::int64_t at = 0;
      for (std::size_t k = 0; k < g.in.size(); ++k) {
        copy_strided(g.out[0], so, at * so[axis], g.in[k], row_major_strides(*g.in_shapes[k]), 0,
                     g.in_shapes[k]->dims);
        at += g.in_shapes[k]->dims[axis];
      }
      return;
    }
    case Op::split: {
      const TensorShape& in = *g.in_shapes[0];
      Dims si = row_major_strides(in);
      auto axis = static_cast<std::size_t>(s.axis);
      // The mirror of concat: `at` moves along the input's axis by the length of each output, so
      // the outputs take consecutive parts in order.
      std::int64_t at = 0;
      for (std::size_t k = 0; k < g.out.size(); ++k) {
        copy_strided(g.out[k], row_major_strides(*g.out_shapes[k]), 0, g.in[0], si, at * si[axis],
                     g.out_shapes[k]->dims);
        at += g.out_shapes[k]->dims[axis];
      }
      return;
    }
    case Op::pad:
      run_pad(s, g);
      return;
    case Op::reduce_mean:
    case Op::reduce_sum:
    case Op::reduce_prod:
    case Op::reduce_max:
    case Op::reduce_min:
    case Op::reduce_l1:
    case Op::reduce_l2:
    case Op::reduce_sum_square:
    case Op::reduce_log_sum:
    case Op::reduce_log_sum_exp:
      run_reduce(s, g);
      return;
    case Op::softmax:
    case Op::log_softmax:
      run_softmax(s, g);
      return;
    case Op::layer_norm:
    case Op::instance_norm:
    case Op::group_norm:
      run_norm(s, g);
      return;
    case Op::einsum:
      run_einsum(s, g);
      return;
    case Op::conv:
    case Op::conv_transpose:
    case Op::matmul:
    case Op::gemm:
      // These ops have no plain-loop kernel, so their outputs are left untouched; is_plain lets a
      // caller tell them apart first.
      return;
  }
}

// The template's body is visible in this source file only, so other files can link to just these
// two element types. Another storage type needs its own line here.
template void run_plain<float>(const Step&, const KernelArgs<float>&);
template void run_plain<std::int64_t>(const Step&, const KernelArgs<std::int64_t>&);

}  // namespace tamrix::graph
