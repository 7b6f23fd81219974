// The elementwise ops: one-input maths and activations, Cast, the broadcasting two-input ops,
// Where, and Sum, Mean, Max and Min of any number of inputs.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "graph/kernel_loops.hpp"
#include "graph/ops.hpp"
#include "graph/planner.hpp"

namespace tamrix::graph {

namespace {

using loops::broadcast_strides;
using loops::copy_strided;
using loops::Dims;
using loops::for_each_index;
using loops::for_each_offsets;
using loops::run_copy;

// ---- kernels

constexpr double kSqrtHalf = 0.70710678118654752440;
// The square root of 2 / pi, the scale inside the tanh form of gelu.
constexpr double kSqrtTwoOverPi = 0.79788456080286535588;

// One value of a one-input op; s.value and s.value2 hold the op's parameters.
inline double unary_double(const Step& s, double x) {
  // The fallback for both element types: unary converts to double, calls this and converts back. A
  // kind without a case returns x unchanged, so a new one-input op left out here would act as an
  // identity.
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
      // s.value is the switch for negative infinity and s.value2 the one for positive, in the
      // order unary_parameters stores them.
      return (std::isinf(x) && ((x > 0 && s.value2 != 0) || (x < 0 && s.value != 0))) ? 1.0 : 0.0;
    case Op::softplus:
      // log1p(exp(x)) equals x + log1p(exp(-x)), and beyond 20 that extra term is under 2.1e-9,
      // far below the spacing of floats of that size. Returning x also keeps exp from overflowing
      // for large inputs.
      return x > 20 ? x : std::log1p(std::exp(x));
    case Op::softsign:
      return x / (1.0 + std::fabs(x));
    case Op::gelu:
      // A nonzero s.value selects the tanh approximation; zero selects the erf form on the next
      // line.
      if (s.value != 0) return 0.5 * x * (1.0 + std::tanh(kSqrtTwoOverPi * (x + 0.044715 * x * x * x)));
      return 0.5 * x * (1.0 + std::erf(x * kSqrtHalf));
    case Op::hard_sigmoid:
      // With the default slope 0.2 and offset 0.5, x = 1 gives 0.7, while x = 3 gives 1.1 and is
      // cut to 1.
      return std::clamp(static_cast<double>(s.value) * x + static_cast<double>(s.value2), 0.0, 1.0);
    case Op::hard_swish:
      // The factor rises from 0 at x = -3 to 1 at x = 3, so inputs below that range give zero and
      // those above pass through; x = 1 gives about 0.667.
      return x * std::clamp(x / 6.0 + 0.5, 0.0, 1.0);
    case Op::leaky_relu:
      return x >= 0 ? x : static_cast<double>(s.value) * x;
    case Op::elu:
      return x >= 0 ? x : static_cast<double>(s.value) * (std::exp(x) - 1.0);
    case Op::selu:
      return static_cast<double>(s.value2) * (x > 0 ? x : static_cast<double>(s.value) * (std::exp(x) - 1.0));
    case Op::clip:
      // The upper bound is applied last and so wins if the bounds cross: limits 5 and 3 give 3.
      // std::clamp would be undefined in that case. A NaN input stays NaN with this argument
      // order.
      return std::min(std::max(x, static_cast<double>(s.value)), static_cast<double>(s.value2));
    default:
      return x;
  }
}

template <class T>
T unary(const Step& s, T x) {
  // Cast is settled before the split by element type because its result depends on s.to. The value
  // is returned in T whatever the target, so a float cast to i64 only drops its fraction here,
  // -2.7 giving -2, and a boolean is 0 or 1.
  if (s.op == Op::cast) {
    if (s.to == DType::boolean) return x != 0 ? T(1) : T(0);
    if constexpr (std::is_floating_point_v<T>) {
      if (s.to == DType::i64) return std::trunc(x);
    }
    return x;
  }
  // The kinds listed here are computed in T itself, without the round trip through double that the
  // default case makes. Moving one between the two paths can change its last bits.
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
        // An integer can be neither NaN nor infinite.
        return T(0);
      case Op::identity:
      case Op::floor:
      case Op::ceil:
      case Op::round:
        // Whole numbers are already rounded, so these kinds leave them as they are.
        return x;
      case Op::clip:
        return std::min(std::max(x, static_cast<T>(s.value)), static_cast<T>(s.value2));
      default:
        // The double result is truncated to fit the integer type: the square root of 10 gives 3.
        return static_cast<T>(unary_double(s, static_cast<double>(x)));
    }
  }
}

// Element k of the output depends only on element k of the input, so the loop also works when both
// are the same buffer.
template <class T>
void run_unary(const Step& s, const KernelArgs<T>& g) {
  std::int64_t n = g.out_shapes[0]->elements();
  for (std::int64_t k = 0; k < n; ++k) g.out[0][k] = unary(s, g.in[0][k]);
}

// Comparisons and logical kinds answer with 1 or 0 in T, as booleans have no element type of their
// own in these kernels. fmod matters to Op::mod alone.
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
        // Integer division by zero is undefined in C++ and can stop the process, so it is given
        // the result 0. Float division skips this and yields an infinity or NaN.
        if (b == 0) return 0;
      }
      return a / b;
    case Op::pow:
      if constexpr (std::is_floating_point_v<T>) {
        // The common square is a single multiplication instead of a call to pow.
        if (b == T(2)) return a * a;
        return std::pow(a, b);
      } else {
        // Goes through double and drops the fraction, so 2 to the power -1 gives 0.
        return static_cast<T>(std::pow(static_cast<double>(a), static_cast<double>(b)));
      }
    case Op::mod:
      if constexpr (std::is_integral_v<T>) {
        if (b == 0) return 0;
        T r = a % b;
        // C++ remainders take the sign of a; without fmod the result must take the sign of b, so b
        // is added when the two differ. -7 mod 3 goes from -1 to 2, and 7 mod -3 from 1 to -2;
        // with fmod they stay -1 and 1. A zero remainder needs no shift.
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
      // b is the slope for negative values, broadcast like the second operand of other two-input
      // ops.
      return a < 0 ? a * b : a;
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
  // With equal shapes input and output positions coincide, so no offsets are needed. Add and mul
  // get loops of their own, which keeps the switch in binary out of the inner loop.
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

// The condition arrives as T like the two value inputs, and a nonzero element picks from input 1,
// zero from input 2.
template <class T>
void run_where(const Step&, const KernelArgs<T>& g) {
  const TensorShape& out = *g.out_shapes[0];
  Dims sc = broadcast_strides(*g.in_shapes[0], out);
  Dims sx = broadcast_strides(*g.in_shapes[1], out);
  Dims sy = broadcast_strides(*g.in_shapes[2], out);
  Dims so = row_major_strides(out);
  // The four offsets advance together, and their order in the braces is what at[0] to at[3] refer
  // to: condition, first value, second value, output.
  for_each_offsets<4>(out.dims, {&sc, &sx, &sy, &so}, {0, 0, 0, 0},
                      [&](const std::array<std::int64_t, 4>& at) {
                        g.out[0][at[3]] = g.in[0][at[0]] != 0 ? g.in[1][at[1]] : g.in[2][at[2]];
                      });
}

// Sum, Mean, Max or Min of any number of broadcast inputs.
template <class T>
void run_variadic(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& out = *g.out_shapes[0];
  Dims so = row_major_strides(out);
  // The first input, stretched to the output shape, becomes the running result that the later
  // inputs are combined into. The output must not share memory with a later input, which this copy
  // would overwrite before it is read.
  copy_strided(g.out[0], so, 0, g.in[0], broadcast_strides(*g.in_shapes[0], out), 0, out.dims);
  for (std::size_t k = 1; k < g.in.size(); ++k) {
    const T* x = g.in[k];
    T* y = g.out[0];
    for_each_index(out.dims, so, broadcast_strides(*g.in_shapes[k], out), 0, 0,
                   [&](std::int64_t o, std::int64_t i) { y[o] = binary(s.pairwise, y[o], x[i], false); });
  }
  // The flag marks Mean. Dividing once after the sum is complete turns 1, 2 and 6 into 9 / 3 = 3;
  // for integers the division truncates.
  if (s.flag) {
    std::int64_t n = out.elements();
    auto count = static_cast<T>(g.in.size());
    for (std::int64_t k = 0; k < n; ++k) g.out[0][k] /= count;
  }
}

// ---- planning

// The parameters of a one-input op, in s.value and s.value2.
Result<void> unary_parameters(Planner& p, Step& s) {
  // Reads s.op, so the step kind must be set before planning starts. Kinds without a case take no
  // parameters and leave both values as they were.
  switch (s.op) {
    case Op::gelu: {
      std::string approximate = p.attr_s("approximate");
      // An unknown form is refused here because the kernel sees only zero or nonzero and could not
      // report it.
      if (approximate != "" && approximate != "none" && approximate != "tanh")
        return p.fail("approximate " + approximate + " is not supported");
      s.value = approximate == "tanh" ? 1.0f : 0.0f;
      break;
    }
    case Op::hard_sigmoid:
      s.value = p.attr_f("alpha", 0.2f);
      s.value2 = p.attr_f("beta", 0.5f);
      break;
    case Op::leaky_relu:
      s.value = p.attr_f("alpha", 0.01f);
      break;
    case Op::elu:
      s.value = p.attr_f("alpha", 1.0f);
      break;
    case Op::selu:
      s.value = p.attr_f("alpha", 1.67326319217681884765625f);
      s.value2 = p.attr_f("gamma", 1.05070102214813232421875f);
      break;
    case Op::isinf:
      s.value = static_cast<float>(p.attr_i("detect_negative", 1));
      s.value2 = static_cast<float>(p.attr_i("detect_positive", 1));
      break;
    case Op::clip: {
      constexpr float inf = std::numeric_limits<float>::infinity();
      // Each bound is looked up as an input, with the attribute of the same purpose as its
      // default, and infinity when neither is given, so that side does not limit. The step stores
      // plain floats, which is why the bounds are resolved while planning.
      auto lo = p.const_scalar(1, p.attr_f("min", -inf));
      if (!lo) return Error(lo.error());
      auto hi = p.const_scalar(2, p.attr_f("max", inf));
      if (!hi) return Error(hi.error());
      s.value = *lo;
      s.value2 = *hi;
      break;
    }
    default:
      break;
  }
  return {};
}

// The one-input ops keep their input's shape.
Result<void> plan_unary(Planner& p) {
  Step& s = p.step;
  p.shapes.push_back(p.x->shape);
  auto planned = unary_parameters(p, s);
  if (!planned) return planned;
  // These three answer yes or no, so their output is boolean whatever the input type; the rest
  // keep the input's type.
  bool logical = s.op == Op::logical_not || s.op == Op::isnan || s.op == Op::isinf;
  p.dtypes.push_back(logical ? DType::boolean : p.x->dtype);
  return {};
}

Result<void> plan_cast(Planner& p) {
  p.shapes.push_back(p.x->shape);
  std::int64_t to = p.attr_i("to", 1);
  // 16-bit floats and doubles are carried as 32-bit floats.
  p.step.to = to == 1 || to == 10 || to == 11 || to == 16 ? DType::f32
              : to == 9                                   ? DType::boolean
                                                          : DType::i64;
  p.dtypes.push_back(p.step.to);
  return {};
}

// Only the dtype of the second input is used. It is not added to the step's inputs, so the kernel
// never receives its values.
Result<void> plan_cast_like(Planner& p) {
  p.shapes.push_back(p.x->shape);
  auto like = p.required(1);
  if (!like) return Error(like.error());
  p.step.to = (*like)->dtype;
  p.dtypes.push_back(p.step.to);
  return {};
}

Result<void> plan_binary(Planner& p) {
  const Node& node = p.node();
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const DType xt = p.x->dtype;
  auto y = p.required(1);
  if (!y) return Error(y.error());
  auto out = broadcast(xs, (*y)->shape);
  if (!out) return p.fail(out.error());
  // Inputs are appended in the order the kernel indexes them. The plan functions in this file add
  // only those after the first, whose place is g.in[0].
  s.inputs.push_back(p.id_of(node.inputs[1]));
  // In a two-input step the flag means fmod, while in a variadic step it means Mean; the kernels
  // read it according to the kind.
  s.flag = p.attr_i("fmod", 0) != 0;
  p.shapes.push_back(*out);
  // Relies on the comparison and logical kinds lying together in the Op enum, from equal to
  // logical_xor. A kind placed between them gets a boolean output, and one placed outside does
  // not.
  bool logical = s.op >= Op::equal && s.op <= Op::logical_xor;
  // Float wins if either side is float: i64 with f32 gives f32. If x is not float, the type of y
  // is taken.
  p.dtypes.push_back(logical ? DType::boolean : (xt == DType::f32 ? xt : (*y)->dtype));
  return {};
}

// Any number of inputs combined pairwise by the op's own kind; Mean divides by their count.
Result<void> plan_variadic(Planner& p, bool mean) {
  const Node& node = p.node();
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const DType xt = p.x->dtype;
  // The pairwise kind must be saved before op is overwritten on the next line, as run_variadic
  // combines elements by it.
  s.pairwise = s.op;
  s.op = Op::variadic;
  s.flag = mean;
  TensorShape out = xs;
  bool any_float = xt == DType::f32;
  for (std::size_t k = 1; k < node.inputs.size(); ++k) {
    auto v = p.required(k);
    if (!v) return Error(v.error());
    // The shape grows input by input: {3, 1} with {1, 4} gives {3, 4}, which the next input is
    // then matched against. The kernel stretches the inputs to the final shape, not to these
    // intermediate ones.
    auto joined = broadcast(out, (*v)->shape);
    if (!joined) return p.fail(joined.error());
    out = *joined;
    s.inputs.push_back(p.id_of(node.inputs[k]));
    any_float = any_float || (*v)->dtype == DType::f32;
  }
  return p.output(out, any_float ? DType::f32 : xt);
}

// Sum and Mean are both registered with Op::add, which plan_variadic takes as the pairwise kind;
// they differ only in the final division.
Result<void> plan_sum(Planner& p) { return plan_variadic(p, false); }
Result<void> plan_mean(Planner& p) { return plan_variadic(p, true); }
// Max and Min of two inputs are plain two-input steps.
Result<void> plan_max_min(Planner& p) {
  // As a two-input step they can use the fast binary kernel, which variadic steps lack. A single
  // input also takes the variadic path, where it is simply copied.
  return p.node().inputs.size() != 2 ? plan_variadic(p, false) : plan_binary(p);
}

// p.x is the condition, so it contributes to the shape but not to the type, which comes from the
// first value input.
Result<void> plan_where(Planner& p) {
  const Node& node = p.node();
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  auto a = p.required(1);
  if (!a) return Error(a.error());
  auto b = p.required(2);
  if (!b) return Error(b.error());
  auto out = broadcast(xs, (*a)->shape);
  if (!out) return p.fail(out.error());
  // Joins the third shape to the result of the first two, so the output covers the condition and
  // both value inputs.
  out = broadcast(*out, (*b)->shape);
  if (!out) return p.fail(out.error());
  s.inputs.push_back(p.id_of(node.inputs[1]));
  s.inputs.push_back(p.id_of(node.inputs[2]));
  return p.output(*out, (*a)->dtype);
}

}  // namespace

void add_elementwise_ops(OpTable& table, const FastKernelSet& fast) {
  const StepKernels copy{run_copy<float>, run_copy<std::int64_t>, fast.unary};
  // Leaving the fast kernel null keeps these kinds on the reference loop.
  const StepKernels one{run_unary<float>, run_unary<std::int64_t>};
  const StepKernels one_fast{run_unary<float>, run_unary<std::int64_t>, fast.unary};
  const StepKernels two{run_binary<float>, run_binary<std::int64_t>};
  const StepKernels two_fast{run_binary<float>, run_binary<std::int64_t>, fast.binary};
  struct Entry {
    std::string_view name;
    Op op;
    PlanFn plan;
    // A reference, so entries share the sets declared above. The set written inline for Where is a
    // temporary whose life the brace initialisation extends to that of the array, long enough for
    // the loop below.
    const StepKernels& kernels;
  };
  // Rows with the same Op must carry the same kernels or add_kernels throws: Sum and Mean use
  // two_fast because Add does. Giving a kind a fast kernel therefore means changing its rows
  // together.
  const Entry entries[] = {
      {"Identity", Op::identity, plan_unary, copy},
      {"Dropout", Op::identity, plan_unary, copy},
      {"Cast", Op::cast, plan_cast, one},
      {"CastLike", Op::cast, plan_cast_like, one},
      {"Neg", Op::neg, plan_unary, one_fast},
      {"Abs", Op::abs, plan_unary, one_fast},
      {"Sqrt", Op::sqrt, plan_unary, one_fast},
      {"Reciprocal", Op::reciprocal, plan_unary, one_fast},
      {"Exp", Op::exp, plan_unary, one_fast},
      {"Log", Op::log, plan_unary, one},
      {"Erf", Op::erf, plan_unary, one_fast},
      {"Relu", Op::relu, plan_unary, one_fast},
      {"Sigmoid", Op::sigmoid, plan_unary, one_fast},
      {"Tanh", Op::tanh, plan_unary, one},
      {"Floor", Op::floor, plan_unary, one},
      {"Ceil", Op::ceil, plan_unary, one},
      {"Not", Op::logical_not, plan_unary, one},
      {"Sin", Op::sin, plan_unary, one},
      {"Cos", Op::cos, plan_unary, one},
      {"Tan", Op::tan, plan_unary, one},
      {"Asin", Op::asin, plan_unary, one},
      {"Acos", Op::acos, plan_unary, one},
      {"Atan", Op::atan, plan_unary, one},
      {"Sinh", Op::sinh, plan_unary, one},
      {"Cosh", Op::cosh, plan_unary, one},
      {"Asinh", Op::asinh, plan_unary, one},
      {"Acosh", Op::acosh, plan_unary, one},
      {"Atanh", Op::atanh, plan_unary, one},
      {"Sign", Op::sign, plan_unary, one},
      {"Round", Op::round, plan_unary, one},
      {"IsNaN", Op::isnan, plan_unary, one},
      {"IsInf", Op::isinf, plan_unary, one},
      {"Softplus", Op::softplus, plan_unary, one},
      {"Softsign", Op::softsign, plan_unary, one},
      {"Gelu", Op::gelu, plan_unary, one_fast},
      {"HardSigmoid", Op::hard_sigmoid, plan_unary, one},
      {"HardSwish", Op::hard_swish, plan_unary, one},
      {"LeakyRelu", Op::leaky_relu, plan_unary, one},
      {"Elu", Op::elu, plan_unary, one},
      {"Selu", Op::selu, plan_unary, one},
      {"Clip", Op::clip, plan_unary, one_fast},
      {"Add", Op::add, plan_binary, two_fast},
      {"Sub", Op::sub, plan_binary, two_fast},
      {"Mul", Op::mul, plan_binary, two_fast},
      {"Div", Op::div, plan_binary, two_fast},
      {"Pow", Op::pow, plan_binary, two},
      {"Mod", Op::mod, plan_binary, two},
      {"Min", Op::min, plan_max_min, two_fast},
      {"Max", Op::max, plan_max_min, two_fast},
      {"Equal", Op::equal, plan_binary, two},
      {"Less", Op::less, plan_binary, two},
      {"Greater", Op::greater, plan_binary, two},
      {"LessOrEqual", Op::less_equal, plan_binary, two},
      {"GreaterOrEqual", Op::greater_equal, plan_binary, two},
      {"And", Op::logical_and, plan_binary, two},
      {"Or", Op::logical_or, plan_binary, two},
      {"Xor", Op::logical_xor, plan_binary, two},
      {"PRelu", Op::prelu, plan_binary, two_fast},
      {"Sum", Op::add, plan_sum, two_fast},
      {"Mean", Op::add, plan_mean, two_fast},
      {"Where", Op::where, plan_where, {run_where<float>, run_where<std::int64_t>}},
  };
  for (const Entry& e : entries) table.add({e.name, e.op, e.plan}, e.kernels);
  // No row names Op::variadic, since plan_variadic switches to it while planning, so its kernels
  // are registered separately. Without this line is_plain would be false for those steps and
  // run_plain would do nothing.
  table.add_kernels(Op::variadic, {run_variadic<float>, run_variadic<std::int64_t>});
}

}  // namespace tamrix::graph
