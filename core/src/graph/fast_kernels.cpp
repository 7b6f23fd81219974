// The run-time kernels of the ops a separation network spends its plain-loop time in:
// elementwise arithmetic with broadcasting, the activations, Softmax and the normalisations, on
// 32-bit floats. Loops are written so the compiler vectorises them (each inner loop is also built
// for AVX2 and AVX-512 and picked when the machine has them), and split over the run's OpenMP
// threads. Results agree with the reference kernels to a few units in the last place.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "graph/plan.hpp"

namespace tamrix::graph {

namespace {

#define TAMRIX_CLONES __attribute__((target_clones("arch=skylake-avx512", "arch=haswell", "default")))

using Dims = std::vector<std::int64_t>;

// Work below this many values is not worth waking other threads for.
constexpr std::int64_t kParallelGrain = 1 << 15;

int threads_for(std::int64_t work) {
  if (work < kParallelGrain) return 1;
  auto most = static_cast<std::int64_t>(omp_get_max_threads());
  return static_cast<int>(std::clamp<std::int64_t>(work / kParallelGrain, 1, most));
}

// Splits [0, n) into equal pieces over the team and calls f(begin, end) for each.
template <class F>
void parallel_ranges(std::int64_t n, std::int64_t work_per_item, F&& f) {
  int team = threads_for(n * work_per_item);
  if (team <= 1) {
    f(std::int64_t{0}, n);
    return;
  }
#pragma omp parallel num_threads(team)
  {
    auto k = static_cast<std::int64_t>(omp_get_thread_num());
    auto count = static_cast<std::int64_t>(omp_get_num_threads());
    std::int64_t begin = n * k / count, end = n * (k + 1) / count;
    if (begin < end) f(begin, end);
  }
}

// exp(x) for 32-bit floats: x = n ln2 + r with |r| <= ln2 / 2, a degree-7 Taylor polynomial for
// exp(r), and 2^n built in the exponent bits. Relative error below 2e-7 over the whole range;
// branch-free, so it vectorises.
inline float fast_exp(float x) {
  x = std::min(std::max(x, -87.33654f), 88.72283f);
  constexpr float kLog2e = 1.44269504088896341f;
  constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
  float n = (x * kLog2e + kRound) - kRound;
  float r = x - n * 0.693145751953125f;
  r = r - n * 1.428606765330187045e-06f;
  float p = 1.0f / 5040.0f;
  p = p * r + 1.0f / 720.0f;
  p = p * r + 1.0f / 120.0f;
  p = p * r + 1.0f / 24.0f;
  p = p * r + 1.0f / 6.0f;
  p = p * r + 0.5f;
  p = p * r + 1.0f;
  p = p * r + 1.0f;
  // n may reach 128 at the top of the range: scale by two halves of 2^n.
  auto half = static_cast<std::int32_t>(n) / 2;
  std::int32_t b1 = (half + 127) << 23;
  std::int32_t b2 = (static_cast<std::int32_t>(n) - half + 127) << 23;
  float s1, s2;
  std::memcpy(&s1, &b1, sizeof s1);
  std::memcpy(&s2, &b2, sizeof s2);
  return p * s1 * s2;
}

// erf(x) from the complementary function's Chebyshev fit (fractional error below 1.2e-7).
inline float fast_erf(float x) {
  float z = std::fabs(x);
  float t = 1.0f / (1.0f + 0.5f * z);
  float poly = -0.82215223f + t * 0.17087277f;
  poly = 1.48851587f + t * poly;
  poly = -1.13520398f + t * poly;
  poly = 0.27886807f + t * poly;
  poly = -0.18628806f + t * poly;
  poly = 0.09678418f + t * poly;
  poly = 0.37409196f + t * poly;
  poly = 1.00002368f + t * poly;
  poly = -1.26551223f + t * poly;
  float complement = t * fast_exp(-z * z + poly);
  float e = 1.0f - complement;
  return x < 0 ? -e : e;
}

// ---- elementwise, one input

TAMRIX_CLONES void unary_chunk(Op op, const float* x, float* y, std::int64_t n, float a, float b) {
  switch (op) {
    case Op::erf:
      for (std::int64_t k = 0; k < n; ++k) y[k] = fast_erf(x[k]);
      return;
    case Op::gelu:
      if (a != 0) {
        for (std::int64_t k = 0; k < n; ++k) {
          float v = x[k];
          float u = 0.7978845608028654f * (v + 0.044715f * v * v * v);
          // tanh(u) = 1 - 2 / (exp(2u) + 1)
          y[k] = 0.5f * v * (2.0f - 2.0f / (fast_exp(2.0f * u) + 1.0f));
        }
      } else {
        for (std::int64_t k = 0; k < n; ++k)
          y[k] = 0.5f * x[k] * (1.0f + fast_erf(x[k] * 0.70710678118654752f));
      }
      return;
    case Op::exp:
      for (std::int64_t k = 0; k < n; ++k) y[k] = fast_exp(x[k]);
      return;
    case Op::sigmoid:
      for (std::int64_t k = 0; k < n; ++k) y[k] = 1.0f / (1.0f + fast_exp(-x[k]));
      return;
    case Op::relu:
      for (std::int64_t k = 0; k < n; ++k) y[k] = std::max(x[k], 0.0f);
      return;
    case Op::neg:
      for (std::int64_t k = 0; k < n; ++k) y[k] = -x[k];
      return;
    case Op::abs:
      for (std::int64_t k = 0; k < n; ++k) y[k] = std::fabs(x[k]);
      return;
    case Op::sqrt:
      for (std::int64_t k = 0; k < n; ++k) y[k] = std::sqrt(x[k]);
      return;
    case Op::reciprocal:
      for (std::int64_t k = 0; k < n; ++k) y[k] = 1.0f / x[k];
      return;
    case Op::clip:
      for (std::int64_t k = 0; k < n; ++k) y[k] = std::min(std::max(x[k], a), b);
      return;
    case Op::identity:
    case Op::reshape:
      std::memcpy(y, x, static_cast<std::size_t>(n) * sizeof(float));
      return;
    default:
      return;
  }
}

bool fast_unary(const Step& s, const KernelArgs<float>& g) {
  switch (s.op) {
    case Op::erf:
    case Op::gelu:
    case Op::exp:
    case Op::sigmoid:
    case Op::relu:
    case Op::neg:
    case Op::abs:
    case Op::sqrt:
    case Op::reciprocal:
    case Op::clip:
    case Op::identity:
    case Op::reshape:
      break;
    default:
      return false;
  }
  // Clip's bounds of an all-float run sit in value and value2; Gelu's form in value.
  std::int64_t n = g.out_shapes[0]->elements();
  const float* x = g.in[0];
  float* y = g.out[0];
  if (x == y && (s.op == Op::identity || s.op == Op::reshape)) return true;
  parallel_ranges(n, 4, [&](std::int64_t begin, std::int64_t end) {
    unary_chunk(s.op, x + begin, y + begin, end - begin, s.value, s.value2);
  });
  return true;
}

// ---- elementwise, two inputs with broadcasting

template <class F>
inline void rows(F f, const float* x, std::int64_t sx, const float* y, std::int64_t sy, float* out,
                 std::int64_t n) {
  if (sx == 1 && sy == 1) {
    for (std::int64_t k = 0; k < n; ++k) out[k] = f(x[k], y[k]);
  } else if (sx == 1) {
    float b = y[0];
    for (std::int64_t k = 0; k < n; ++k) out[k] = f(x[k], b);
  } else if (sy == 1) {
    float a = x[0];
    for (std::int64_t k = 0; k < n; ++k) out[k] = f(a, y[k]);
  } else {
    float v = f(x[0], y[0]);
    for (std::int64_t k = 0; k < n; ++k) out[k] = v;
  }
}

TAMRIX_CLONES void binary_row(Op op, const float* x, std::int64_t sx, const float* y, std::int64_t sy,
                              float* out, std::int64_t n) {
  switch (op) {
    case Op::add:
      return rows([](float a, float b) { return a + b; }, x, sx, y, sy, out, n);
    case Op::sub:
      return rows([](float a, float b) { return a - b; }, x, sx, y, sy, out, n);
    case Op::mul:
      return rows([](float a, float b) { return a * b; }, x, sx, y, sy, out, n);
    case Op::div:
      return rows([](float a, float b) { return a / b; }, x, sx, y, sy, out, n);
    case Op::max:
      return rows([](float a, float b) { return std::max(a, b); }, x, sx, y, sy, out, n);
    case Op::min:
      return rows([](float a, float b) { return std::min(a, b); }, x, sx, y, sy, out, n);
    case Op::prelu:
      return rows([](float a, float b) { return a < 0 ? a * b : a; }, x, sx, y, sy, out, n);
    default:
      return;
  }
}

// Broadcast operand strides over the output's dims, with neighbouring dims merged wherever both
// operands walk them as one, so the innermost run is as long as it can be.
struct Collapsed {
  Dims dims, sx, sy;
};

Collapsed collapse(const TensorShape& out, const TensorShape& a, const TensorShape& b) {
  auto strides = [&](const TensorShape& shape) {
    Dims s(out.dims.size(), 0);
    std::size_t shift = out.dims.size() - shape.dims.size();
    std::int64_t step = 1;
    for (std::size_t k = shape.dims.size(); k-- > 0;) {
      s[k + shift] = shape.dims[k] == 1 ? 0 : step;
      step *= shape.dims[k];
    }
    return s;
  };
  Dims sa = strides(a), sb = strides(b);
  Collapsed c;
  for (std::size_t k = 0; k < out.dims.size(); ++k) {
    if (out.dims[k] == 1) continue;
    if (!c.dims.empty() && c.sx.back() == sa[k] * out.dims[k] && c.sy.back() == sb[k] * out.dims[k]) {
      c.dims.back() *= out.dims[k];
      c.sx.back() = sa[k];
      c.sy.back() = sb[k];
      continue;
    }
    c.dims.push_back(out.dims[k]);
    c.sx.push_back(sa[k]);
    c.sy.push_back(sb[k]);
  }
  if (c.dims.empty()) c = {{1}, {0}, {0}};
  return c;
}

bool fast_binary(const Step& s, const KernelArgs<float>& g) {
  switch (s.op) {
    case Op::add:
    case Op::sub:
    case Op::mul:
    case Op::div:
    case Op::max:
    case Op::min:
    case Op::prelu:
      break;
    default:
      return false;
  }
  const TensorShape& out = *g.out_shapes[0];
  std::int64_t total = out.elements();
  if (total == 0) return true;
  Collapsed c = collapse(out, *g.in_shapes[0], *g.in_shapes[1]);
  std::size_t rank = c.dims.size();
  std::int64_t inner = c.dims.back();
  std::int64_t sx = c.sx.back(), sy = c.sy.back();
  // Inner strides are 0 or 1; anything else (a transposed broadcast) goes to the reference kernel.
  if ((sx != 0 && sx != 1) || (sy != 0 && sy != 1)) return false;
  std::int64_t outer = total / inner;
  const float* x = g.in[0];
  const float* y = g.in[1];
  float* o = g.out[0];
  Op op = s.op;
  auto run_rows = [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      std::int64_t rest = r, ox = 0, oy = 0;
      for (std::size_t k = rank - 1; k-- > 0;) {
        std::int64_t i = rest % c.dims[k];
        rest /= c.dims[k];
        ox += i * c.sx[k];
        oy += i * c.sy[k];
      }
      binary_row(op, x + ox, sx, y + oy, sy, o + r * inner, inner);
    }
  };
  if (outer == 1) {
    // One long run: split it instead.
    parallel_ranges(inner, 1, [&](std::int64_t begin, std::int64_t end) {
      binary_row(op, x + begin * sx, sx, y + begin * sy, sy, o + begin, end - begin);
    });
  } else {
    parallel_ranges(outer, inner, run_rows);
  }
  return true;
}

// ---- Softmax along the last axis

TAMRIX_CLONES void softmax_rows(const float* x, float* y, std::int64_t rows, std::int64_t n, bool log) {
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* xr = x + r * n;
    float* yr = y + r * n;
    float top = xr[0];
    for (std::int64_t k = 1; k < n; ++k) top = std::max(top, xr[k]);
    float sum = 0;
#pragma omp simd reduction(+ : sum)
    for (std::int64_t k = 0; k < n; ++k) {
      float e = fast_exp(xr[k] - top);
      yr[k] = e;
      sum += e;
    }
    if (log) {
      float shift = top + std::log(sum);
      for (std::int64_t k = 0; k < n; ++k) yr[k] = xr[k] - shift;
    } else {
      float scale = 1.0f / sum;
      for (std::int64_t k = 0; k < n; ++k) yr[k] *= scale;
    }
  }
}

bool fast_softmax(const Step& s, const KernelArgs<float>& g) {
  const TensorShape& in = *g.in_shapes[0];
  if (static_cast<std::size_t>(s.axis) + 1 != in.dims.size()) return false;
  std::int64_t n = in.dims.back();
  if (n == 0) return true;
  std::int64_t rows = in.elements() / n;
  bool log = s.op == Op::log_softmax;
  parallel_ranges(rows, n * 8, [&](std::int64_t begin, std::int64_t end) {
    softmax_rows(g.in[0] + begin * n, g.out[0] + begin * n, end - begin, n, log);
  });
  return true;
}

// ---- normalisations

// Mean and inverse deviation of one run, in 64-bit sums.
TAMRIX_CLONES void run_moments(const float* x, std::int64_t n, double epsilon, float& mean_out,
                               float& inv_out) {
  double sum = 0;
#pragma omp simd reduction(+ : sum)
  for (std::int64_t k = 0; k < n; ++k) sum += static_cast<double>(x[k]);
  double mean = sum / static_cast<double>(n);
  double squares = 0;
#pragma omp simd reduction(+ : squares)
  for (std::int64_t k = 0; k < n; ++k) {
    double d = static_cast<double>(x[k]) - mean;
    squares += d * d;
  }
  mean_out = static_cast<float>(mean);
  inv_out = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(n) + epsilon));
}

// y = (x - mean) * inv * scale + bias over one run, scale and bias one value for the run
// (`per_value` false) or one per place in it.
TAMRIX_CLONES void normalise_run(const float* x, float* y, std::int64_t n, float mean, float inv,
                                 const float* scale, const float* bias, bool per_value,
                                 std::int64_t channel_span) {
  if (per_value) {
    for (std::int64_t k = 0; k < n; ++k) {
      float v = (x[k] - mean) * inv;
      if (scale) v *= scale[k];
      if (bias) v += bias[k];
      y[k] = v;
    }
    return;
  }
  // Channels of channel_span values each, in order, within the run.
  for (std::int64_t c0 = 0, ch = 0; c0 < n; c0 += channel_span, ++ch) {
    float a = inv * (scale ? scale[ch] : 1.0f);
    float b = (bias ? bias[ch] : 0.0f) - mean * a;
    std::int64_t end = std::min(n, c0 + channel_span);
    for (std::int64_t k = c0; k < end; ++k) y[k] = x[k] * a + b;
  }
}

bool fast_norm(const Step& s, const KernelArgs<float>& g) {
  const TensorShape& in = *g.in_shapes[0];
  const float* scale = g.in.size() > 1 ? g.in[1] : nullptr;
  const float* bias = g.in.size() > 2 ? g.in[2] : nullptr;
  double eps = s.value;
  std::int64_t runs = 0, length = 0, channel_span = 0, channels_per_run = 0;
  bool per_value = false;
  if (s.op == Op::layer_norm) {
    std::int64_t outer = 1, inner = 1;
    for (std::size_t k = 0; k < in.dims.size(); ++k)
      (static_cast<std::int64_t>(k) < s.axis ? outer : inner) *= in.dims[k];
    runs = outer;
    length = inner;
    per_value = true;
  } else {
    std::int64_t batch = in.dims[0];
    std::int64_t channels = in.dims.size() > 1 ? in.dims[1] : 1;
    std::int64_t spatial = in.elements() / std::max<std::int64_t>(1, batch * channels);
    std::int64_t groups = s.op == Op::instance_norm ? channels : s.axis;
    runs = batch * groups;
    length = channels / groups * spatial;
    // Per-group scale and bias (s.flag) span the whole run; per-channel ones a channel's values.
    bool per_group = s.op == Op::group_norm && s.flag;
    channel_span = per_group ? length : spatial;
    channels_per_run = per_group ? 1 : channels / groups;
  }
  if (runs == 0 || length == 0) return true;
  parallel_ranges(runs, length * 3, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      const float* x = g.in[0] + r * length;
      float* y = g.out[0] + r * length;
      float mean, inv;
      run_moments(x, length, eps, mean, inv);
      if (per_value) {
        normalise_run(x, y, length, mean, inv, scale, bias, true, 0);
      } else {
        // The run's first channel, counted over the whole tensor.
        std::int64_t groups_per_batch = s.op == Op::instance_norm ? in.dims[1] : s.axis;
        std::int64_t first = (r % groups_per_batch) * channels_per_run;
        normalise_run(x, y, length, mean, inv, scale ? scale + first : nullptr, bias ? bias + first : nullptr,
                      false, channel_span);
      }
    }
  });
  return true;
}

}  // namespace

bool run_fast(const Step& s, const KernelArgs<float>& g) {
  switch (s.op) {
    case Op::softmax:
    case Op::log_softmax:
      return fast_softmax(s, g);
    case Op::layer_norm:
    case Op::instance_norm:
    case Op::group_norm:
      return fast_norm(s, g);
    default:
      break;
  }
  if (g.in.size() == 2 && (s.op >= Op::add && s.op <= Op::prelu)) return fast_binary(s, g);
  if (g.in.size() == 1) return fast_unary(s, g);
  return false;
}

}  // namespace tamrix::graph
