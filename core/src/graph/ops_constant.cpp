// The ops whose values are all known while planning, so they never become steps: Constant,
// Shape, Size, ConstantOfShape, Range, NonZero and EyeLike.
#include <algorithm>
#include <array>
#include <cmath>

#include "graph/ops.hpp"
#include "graph/planner.hpp"

namespace tamrix::graph {

namespace {

// The attributes are tried in a fixed order and the first one present wins; a "value" attribute
// that holds no tensor falls through to the others. Whichever branch runs must leave c set,
// because the output's shape and type are read from it at the end.
Result<void> plan_constant(Planner& p) {
  const Node& node = p.node();
  std::shared_ptr<const Const> c;
  if (auto a = node.attribute("value"); a && a->tensor) {
    c = a->tensor;
  } else if (auto f = node.attribute("value_float")) {
    auto made = std::make_shared<Const>();
    // Shape and dtype keep their defaults, no dimensions and f32, which makes this a float scalar.
    made->f = {f->f};
    c = made;
  } else if (auto fs = node.attribute("value_floats")) {
    auto made = std::make_shared<Const>();
    made->f = fs->floats;
    made->shape.dims = {static_cast<std::int64_t>(fs->floats.size())};
    c = made;
  } else if (auto i = node.attribute("value_int")) {
    c = int_const({i->i}, {});
  } else if (auto is = node.attribute("value_ints")) {
    c = int_const(is->ints, {static_cast<std::int64_t>(is->ints.size())});
  } else {
    return p.fail("no value");
  }
  p.set_output(0, c->shape, c->dtype, c);
  return {};
}

// Only the input's shape is read, so the result is a constant even when the input's values are not
// known until run time.
Result<void> plan_shape(Planner& p) {
  auto x = p.required(0);
  if (!x) return Error(x.error());
  const Ints& dims = (*x)->shape.dims;
  auto rank = static_cast<std::int64_t>(dims.size());
  // Both bounds are clamped before negatives are wrapped, so the loop below stays inside dims. For
  // rank 4, start = -2 becomes 2 and a missing end stays 4, giving dims 2 and 3; start = -9 is
  // clamped to -4 and becomes 0.
  std::int64_t start = std::clamp<std::int64_t>(p.attr_i("start", 0), -rank, rank);
  std::int64_t end = std::clamp<std::int64_t>(p.attr_i("end", rank), -rank, rank);
  if (start < 0) start += rank;
  if (end < 0) end += rank;
  Ints part;
  // When start is not below end nothing is copied, and the output is an empty list of shape {0}.
  for (std::int64_t k = start; k < end; ++k) part.push_back(dims[static_cast<std::size_t>(k)]);
  auto n = static_cast<std::int64_t>(part.size());
  p.set_output(0, TensorShape{{n}}, DType::i64, int_const(std::move(part), {n}));
  return {};
}

// Like plan_shape, it needs the input's shape but not its values; the result is an i64 scalar.
Result<void> plan_size(Planner& p) {
  auto x = p.required(0);
  if (!x) return Error(x.error());
  p.set_output(0, {}, DType::i64, int_const({(*x)->shape.elements()}, {}));
  return {};
}

// The wanted shape is itself an input value, so it has to be known while planning; const_ints
// supplies it or the error passed on here.
Result<void> plan_constant_of_shape(Planner& p) {
  const Node& node = p.node();
  auto dims = p.const_ints(0);
  if (!dims) return Error(dims.error());
  auto c = std::make_shared<Const>();
  c->shape.dims = *dims;
  // Checked before elements() is used as an allocation size, where a negative product would turn
  // into a huge unsigned count.
  for (auto d : *dims)
    if (d < 0) return p.fail("negative dimension");
  auto n = static_cast<std::size_t>(c->shape.elements());
  auto a = node.attribute("value");
  // Only the first element of the "value" tensor is used, and its dtype decides both the output
  // type and which of the two vectors is filled. Without the attribute the result is float zeros.
  if (a && a->tensor && a->tensor->dtype != DType::f32) {
    c->dtype = a->tensor->dtype;
    c->i.assign(n, a->tensor->i.empty() ? 0 : a->tensor->i[0]);
  } else {
    c->f.assign(n, a && a->tensor && !a->tensor->f.empty() ? a->tensor->f[0] : 0.0f);
  }
  p.set_output(0, c->shape, c->dtype, c);
  return {};
}

Result<void> plan_non_zero(Planner& p) {
  // Its output's shape depends on the values, so it is only ever folded.
  auto x = p.required(0);
  if (!x) return Error(x.error());
  if (!(*x)->constant) return p.fail("NonZero needs an input known when the plan is made");
  const Const& c = *(*x)->constant;
  const TensorShape& xs = (*x)->shape;
  // Row-major strides turn a flat position back into coordinates further down. A zero-sized axis
  // can make a stride 0, but such a shape has no elements, hence no hits and no division.
  Ints strides = row_major_strides(xs);
  std::vector<std::int64_t> hits;
  std::int64_t n = xs.elements();
  for (std::int64_t k = 0; k < n; ++k) {
    bool nonzero = c.dtype == DType::f32 ? c.f[static_cast<std::size_t>(k)] != 0.0f
                                         : c.i[static_cast<std::size_t>(k)] != 0;
    if (nonzero) hits.push_back(k);
  }
  auto rank = static_cast<std::int64_t>(xs.dims.size());
  auto count = static_cast<std::int64_t>(hits.size());
  // One row per axis and one column per hit, so axis d of hit h sits at d * count + h. In a 2x3
  // input the flat position 4 has strides {3, 1}: 4 / 3 = 1 with 1 left, then 1 / 1 = 1, so its
  // column reads (1, 1).
  Ints coords(static_cast<std::size_t>(rank * count));
  for (std::int64_t h = 0; h < count; ++h) {
    std::int64_t rest = hits[static_cast<std::size_t>(h)];
    for (std::int64_t d = 0; d < rank; ++d) {
      coords[static_cast<std::size_t>(d * count + h)] = rest / strides[static_cast<std::size_t>(d)];
      rest %= strides[static_cast<std::size_t>(d)];
    }
  }
  p.set_output(0, TensorShape{{rank, count}}, DType::i64, int_const(std::move(coords), {rank, count}));
  return {};
}

// Takes only the shape and the default type from its input, whose values need not be known.
Result<void> plan_eye_like(Planner& p) {
  auto x = p.required(0);
  if (!x) return Error(x.error());
  const TensorShape& xs = (*x)->shape;
  if (xs.dims.size() != 2) return p.fail("input of rank other than 2");
  std::int64_t k = p.attr_i("k", 0);
  auto c = std::make_shared<Const>();
  c->shape = xs;
  std::int64_t dtype = p.attr_i("dtype", (*x)->dtype == DType::f32 ? 1 : 7);
  // The same mapping of type codes as in plan_cast; a code outside the listed ones becomes i64.
  c->dtype = dtype == 1 || dtype == 10 || dtype == 11 || dtype == 16 ? DType::f32
             : dtype == 9                                            ? DType::boolean
                                                                     : DType::i64;
  auto n = static_cast<std::size_t>(xs.elements());
  if (c->dtype == DType::f32)
    c->f.assign(n, 0.0f);
  else
    c->i.assign(n, 0);
  for (std::int64_t r = 0; r < xs.dims[0]; ++r) {
    // A positive k moves the diagonal right and a negative one moves it down. For a 2x3 output
    // with k = 1 the ones land at flat positions 1 and 5; rows whose column falls outside the
    // matrix stay zero.
    std::int64_t col = r + k;
    if (col < 0 || col >= xs.dims[1]) continue;
    auto at = static_cast<std::size_t>(r * xs.dims[1] + col);
    if (c->dtype == DType::f32)
      c->f[at] = 1.0f;
    else
      c->i[at] = 1;
  }
  p.set_output(0, c->shape, c->dtype, c);
  return {};
}

// The number of values depends on the inputs' values, so the output shape can only be fixed if
// start, limit and delta are constants.
Result<void> plan_range(Planner& p) {
  std::array<ValueInfo*, 3> args{};
  for (std::size_t k = 0; k < 3; ++k) {
    auto v = p.required(k);
    if (!v) return Error(v.error());
    if (!(*v)->constant) return p.fail("Range needs inputs known when the plan is made");
    args[k] = *v;
  }
  // Brings float and integer scalars to double so one formula serves both. at(0) throws on an
  // empty tensor instead of reading past its end.
  auto scalar = [](const Const& c) {
    return c.dtype == DType::f32 ? static_cast<double>(c.f.at(0)) : static_cast<double>(c.i.at(0));
  };
  double start = scalar(*args[0]->constant), limit = scalar(*args[1]->constant),
         delta = scalar(*args[2]->constant);
  if (delta == 0) return p.fail("Range with a zero step");
  // From 0 to 10 in steps of 3 this is ceil(3.33) = 4, for 0, 3, 6, 9. A limit on the wrong side
  // of start gives a negative quotient, which is raised to 0 for an empty output.
  double count = std::max(0.0, std::ceil((limit - start) / delta));
  // Tested while still a double, so a huge or infinite count is refused before the conversion to
  // an integer and before memory is filled.
  if (!(count <= 1e8)) return p.fail("Range of more than 100000000 values");
  auto n = static_cast<std::int64_t>(count);
  auto c = std::make_shared<Const>();
  c->dtype = args[0]->constant->dtype;
  c->shape.dims = {n};
  for (std::int64_t k = 0; k < n; ++k) {
    // Multiplied out from start instead of adding delta repeatedly, so rounding errors do not pile
    // up over a long range.
    double v = start + static_cast<double>(k) * delta;
    if (c->dtype == DType::f32)
      c->f.push_back(static_cast<float>(v));
    else
      c->i.push_back(static_cast<std::int64_t>(v));
  }
  p.set_output(0, c->shape, c->dtype, c);
  return {};
}

}  // namespace

// The final true marks the ops as folded_only, so they make no step; Op::identity merely fills the
// field, and no kernels are registered with it here.
void add_constant_ops(OpTable& table) {
  table.add({"Constant", Op::identity, plan_constant, true});
  table.add({"Shape", Op::identity, plan_shape, true});
  table.add({"Size", Op::identity, plan_size, true});
  table.add({"ConstantOfShape", Op::identity, plan_constant_of_shape, true});
  table.add({"Range", Op::identity, plan_range, true});
  table.add({"NonZero", Op::identity, plan_non_zero, true});
  table.add({"EyeLike", Op::identity, plan_eye_like, true});
}

}  // namespace tamrix::graph
