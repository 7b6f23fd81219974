// The plain-loop kernels: elementwise maths, data movement, reductions and normalisations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "graph/plan.hpp"

namespace tamrix::graph {

std::vector<std::int64_t> row_major_strides(const TensorShape& shape) {
  std::vector<std::int64_t> strides(shape.dims.size(), 1);
  for (std::size_t k = shape.dims.size(); k-- > 1;) strides[k - 1] = strides[k] * shape.dims[k];
  return strides;
}

bool is_plain(Op op) { return op != Op::conv && op != Op::conv_transpose && op != Op::matmul; }

namespace {

using Dims = std::vector<std::int64_t>;

// Visits every index of `dims` (row-major), calling f(offset_a, offset_b) with the offsets the
// two stride lists give, the last dimension in a tight inner loop.
template <class F>
void for_each_index(const Dims& dims, const Dims& sa, const Dims& sb, std::int64_t base_a,
                    std::int64_t base_b, F&& f) {
  std::size_t rank = dims.size();
  for (auto d : dims)
    if (d == 0) return;
  if (rank == 0) {
    f(base_a, base_b);
    return;
  }
  Dims index(rank, 0);
  std::int64_t inner = dims[rank - 1];
  std::int64_t ia = sa[rank - 1];
  std::int64_t ib = sb[rank - 1];
  std::int64_t oa = base_a;
  std::int64_t ob = base_b;
  while (true) {
    for (std::int64_t k = 0; k < inner; ++k) f(oa + k * ia, ob + k * ib);
    std::size_t d = rank - 1;
    while (true) {
      if (d == 0) return;
      --d;
      ++index[d];
      oa += sa[d];
      ob += sb[d];
      if (index[d] < dims[d]) break;
      oa -= sa[d] * dims[d];
      ob -= sb[d] * dims[d];
      index[d] = 0;
    }
  }
}

// Strides of `shape` read as broadcast to `out` (right-aligned; 0 where it is repeated).
Dims broadcast_strides(const TensorShape& shape, const TensorShape& out) {
  Dims own = row_major_strides(shape);
  Dims strides(out.dims.size(), 0);
  std::size_t shift = out.dims.size() - shape.dims.size();
  for (std::size_t k = 0; k < shape.dims.size(); ++k) strides[k + shift] = shape.dims[k] == 1 ? 0 : own[k];
  return strides;
}

template <class T>
void copy_strided(T* dst, const Dims& dst_strides, std::int64_t dst_base, const T* src,
                  const Dims& src_strides, std::int64_t src_base, const Dims& dims) {
  for_each_index(dims, dst_strides, src_strides, dst_base, src_base,
                 [&](std::int64_t d, std::int64_t s) { dst[d] = src[s]; });
}

template <class T>
T unary(Op op, T x, DType to) {
  if constexpr (std::is_floating_point_v<T>) {
    switch (op) {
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
      case Op::logical_not:
        return x == 0 ? T(1) : T(0);
      case Op::cast:
        if (to == DType::boolean) return x != 0 ? T(1) : T(0);
        if (to == DType::i64) return std::trunc(x);
        return x;
      default:
        return x;
    }
  } else {
    switch (op) {
      case Op::neg:
        return -x;
      case Op::abs:
        return x < 0 ? -x : x;
      case Op::relu:
        return x > 0 ? x : T(0);
      case Op::logical_not:
        return x == 0 ? T(1) : T(0);
      case Op::cast:
        return to == DType::boolean ? (x != 0 ? T(1) : T(0)) : x;
      case Op::identity:
      case Op::floor:
      case Op::ceil:
        return x;
      default:
        return static_cast<T>(unary<double>(op, static_cast<double>(x), to));
    }
  }
}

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
        if (b == 0) return 0;
      }
      return a / b;
    case Op::pow:
      if constexpr (std::is_floating_point_v<T>) {
        if (b == T(2)) return a * a;
        return std::pow(a, b);
      } else {
        return static_cast<T>(std::pow(static_cast<double>(a), static_cast<double>(b)));
      }
    case Op::mod:
      if constexpr (std::is_integral_v<T>) {
        if (b == 0) return 0;
        T r = a % b;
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
    default:
      return a;
  }
}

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
  for_each_index(out.dims, sx, sy, 0, 0,
                 [&](std::int64_t i, std::int64_t j) { dst[o++] = binary(op, x[i], y[j], fmod); });
}

template <class T>
void run_where(const KernelArgs<T>& g) {
  const TensorShape& out = *g.out_shapes[0];
  Dims sc = broadcast_strides(*g.in_shapes[0], out);
  Dims sx = broadcast_strides(*g.in_shapes[1], out);
  Dims sy = broadcast_strides(*g.in_shapes[2], out);
  // The condition and x walk together; y's offset follows from the output index.
  Dims so = row_major_strides(out);
  std::vector<std::int64_t> y_offsets(static_cast<std::size_t>(out.elements()));
  std::int64_t o = 0;
  for_each_index(out.dims, sy, so, 0, 0,
                 [&](std::int64_t j, std::int64_t) { y_offsets[static_cast<std::size_t>(o++)] = j; });
  o = 0;
  for_each_index(out.dims, sc, sx, 0, 0, [&](std::int64_t c, std::int64_t i) {
    g.out[0][o] = g.in[0][c] != 0 ? g.in[1][i] : g.in[2][y_offsets[static_cast<std::size_t>(o)]];
    ++o;
  });
}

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
      std::int64_t lo = std::max<std::int64_t>(0, -s.a[k]);
      std::int64_t hi = std::min(in.dims[k], out.dims[k] - s.a[k]);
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
      std::int64_t i = rest / so[k] - s.a[k];
      rest %= so[k];
      std::int64_t len = in.dims[k];
      if (s.c[0] == 1 && len > 1) {
        std::int64_t period = 2 * (len - 1);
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

// Sums and means over `axes` (s.a, sorted, non-negative).
template <class T>
void run_reduce(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  std::size_t rank = in.dims.size();
  TensorShape kept = in;
  for (auto a : s.a) kept.dims[static_cast<std::size_t>(a)] = 1;
  Dims sk = row_major_strides(kept);
  for (auto a : s.a) sk[static_cast<std::size_t>(a)] = 0;
  Dims si = row_major_strides(in);
  std::vector<double> sums(static_cast<std::size_t>(kept.elements()), 0.0);
  for_each_index(in.dims, si, sk, 0, 0, [&](std::int64_t i, std::int64_t o) {
    sums[static_cast<std::size_t>(o)] += static_cast<double>(g.in[0][i]);
  });
  double count =
      static_cast<double>(in.elements()) / static_cast<double>(std::max<std::int64_t>(1, kept.elements()));
  (void)rank;
  for (std::size_t k = 0; k < sums.size(); ++k) {
    double v = s.op == Op::reduce_mean ? sums[k] / count : sums[k];
    g.out[0][k] = static_cast<T>(v);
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
      for (std::int64_t k = 1; k < n; ++k) top = std::max(top, x[k * inner]);
      double sum = 0;
      for (std::int64_t k = 0; k < n; ++k) {
        T e = static_cast<T>(std::exp(static_cast<double>(x[k * inner] - top)));
        y[k * inner] = e;
        sum += static_cast<double>(e);
      }
      for (std::int64_t k = 0; k < n; ++k)
        y[k * inner] = static_cast<T>(static_cast<double>(y[k * inner]) / sum);
    }
  }
}

// Normalises `groups` runs of `length` values each; run r's values get scale and bias from
// `per_value` (indexed by the value's place in the run) or `per_run` (indexed by r).
template <class T>
void normalise(const T* x, T* y, std::int64_t groups, std::int64_t length, double epsilon, const T* scale,
               const T* bias, std::int64_t channel_span, std::int64_t channels, bool per_value) {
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
    double inv = 1.0 / std::sqrt(var + epsilon);
    for (std::int64_t k = 0; k < length; ++k) {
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
  const T* scale = g.in.size() > 1 ? g.in[1] : nullptr;
  const T* bias = g.in.size() > 2 ? g.in[2] : nullptr;
  double eps = s.value;
  if (s.op == Op::layer_norm) {
    std::int64_t outer = 1, inner = 1;
    for (std::size_t k = 0; k < in.dims.size(); ++k)
      (static_cast<std::int64_t>(k) < s.axis ? outer : inner) *= in.dims[k];
    normalise(g.in[0], g.out[0], outer, inner, eps, scale, bias, 1, inner, true);
    return;
  }
  std::int64_t n = in.dims[0];
  std::int64_t channels = in.dims.size() > 1 ? in.dims[1] : 1;
  std::int64_t spatial = in.elements() / std::max<std::int64_t>(1, n * channels);
  if (s.op == Op::instance_norm) {
    normalise(g.in[0], g.out[0], n * channels, spatial, eps, scale, bias, spatial, channels, false);
    return;
  }
  std::int64_t groups = s.axis;
  std::int64_t length = channels / groups * spatial;
  // Scale and bias per channel, or per group when they hold one value a group.
  bool per_group = s.flag;
  normalise(g.in[0], g.out[0], n * groups, length, eps, scale, bias, per_group ? length : spatial,
            per_group ? groups : channels, false);
}

// Einsum over explicit letters: s.a holds, per operand and then the output, the letter ids of
// its axes separated by -1; s.b the size of each letter.
template <class T>
void run_einsum(const Step& s, const KernelArgs<T>& g) {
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
    for (std::size_t k = 0; k < terms[t].size(); ++k)
      strides[t][static_cast<std::size_t>(terms[t][k])] += own[k];
  }
  // Output letters first, then the summed ones; the sum runs innermost.
  Dims order = out_letters;
  for (std::size_t l = 0; l < letters; ++l)
    if (std::find(out_letters.begin(), out_letters.end(), static_cast<std::int64_t>(l)) == out_letters.end())
      order.push_back(static_cast<std::int64_t>(l));
  std::int64_t out_count = g.out_shapes[0]->elements();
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
      for (std::size_t k = order.size(); k-- > out_letters.size();) {
        if (++index[k] < s.b[static_cast<std::size_t>(order[k])]) break;
        index[k] = 0;
      }
    }
    g.out[0][o] = static_cast<T>(acc);
    for (std::size_t k = out_letters.size(); k-- > 0;) {
      if (++index[k] < s.b[static_cast<std::size_t>(order[k])]) break;
      index[k] = 0;
    }
  }
}

}  // namespace

template <class T>
void run_plain(const Step& s, const KernelArgs<T>& g) {
  switch (s.op) {
    case Op::identity:
    case Op::reshape:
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
    case Op::logical_not: {
      std::int64_t n = g.out_shapes[0]->elements();
      for (std::int64_t k = 0; k < n; ++k) g.out[0][k] = unary(s.op, g.in[0][k], s.to);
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
      run_binary(s, g);
      return;
    case Op::where:
      run_where(g);
      return;
    case Op::transpose: {
      // s.a: perm
      Dims si = row_major_strides(*g.in_shapes[0]);
      Dims src(s.a.size());
      for (std::size_t k = 0; k < s.a.size(); ++k) src[k] = si[static_cast<std::size_t>(s.a[k])];
      copy_strided(g.out[0], row_major_strides(*g.out_shapes[0]), 0, g.in[0], src, 0, g.out_shapes[0]->dims);
      return;
    }
    case Op::slice: {
      // s.a: start per axis, s.b: step per axis
      Dims si = row_major_strides(*g.in_shapes[0]);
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
      run_reduce(s, g);
      return;
    case Op::softmax:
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
      return;
  }
}

template void run_plain<float>(const Step&, const KernelArgs<float>&);
template void run_plain<std::int64_t>(const Step&, const KernelArgs<std::int64_t>&);

}  // namespace tamrix::graph
