// Planning: fixed input shapes, every value's shape worked out node by node, values that depend
// only on constants and shapes folded, the remaining nodes turned into steps, and the runner's
// buffers laid out so that values whose lives do not overlap share one.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "graph/plan.hpp"

namespace tamrix::graph {

Plan::Plan(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Plan::~Plan() = default;
const std::vector<std::string>& Plan::input_names() const { return impl_->input_names; }
const std::vector<std::string>& Plan::output_names() const { return impl_->output_names; }
const std::vector<TensorShape>& Plan::input_shapes() const { return impl_->input_shapes; }
const std::vector<TensorShape>& Plan::output_shapes() const { return impl_->output_shapes; }

namespace {

using Error = std::unexpected<std::string>;
using Ints = std::vector<std::int64_t>;
template <class T>
using Result = std::expected<T, std::string>;

struct OpInfo {
  Op op;
  enum Kind { unary, binary, other, folded_only } kind;
};

const std::unordered_map<std::string, OpInfo>& op_table() {
  static const std::unordered_map<std::string, OpInfo> table = {
      {"Identity", {Op::identity, OpInfo::unary}},
      {"Dropout", {Op::identity, OpInfo::unary}},
      {"Cast", {Op::cast, OpInfo::unary}},
      {"Neg", {Op::neg, OpInfo::unary}},
      {"Abs", {Op::abs, OpInfo::unary}},
      {"Sqrt", {Op::sqrt, OpInfo::unary}},
      {"Reciprocal", {Op::reciprocal, OpInfo::unary}},
      {"Exp", {Op::exp, OpInfo::unary}},
      {"Log", {Op::log, OpInfo::unary}},
      {"Erf", {Op::erf, OpInfo::unary}},
      {"Relu", {Op::relu, OpInfo::unary}},
      {"Sigmoid", {Op::sigmoid, OpInfo::unary}},
      {"Tanh", {Op::tanh, OpInfo::unary}},
      {"Floor", {Op::floor, OpInfo::unary}},
      {"Ceil", {Op::ceil, OpInfo::unary}},
      {"Not", {Op::logical_not, OpInfo::unary}},
      {"Sin", {Op::sin, OpInfo::unary}},
      {"Cos", {Op::cos, OpInfo::unary}},
      {"Tan", {Op::tan, OpInfo::unary}},
      {"Asin", {Op::asin, OpInfo::unary}},
      {"Acos", {Op::acos, OpInfo::unary}},
      {"Atan", {Op::atan, OpInfo::unary}},
      {"Sinh", {Op::sinh, OpInfo::unary}},
      {"Cosh", {Op::cosh, OpInfo::unary}},
      {"Asinh", {Op::asinh, OpInfo::unary}},
      {"Acosh", {Op::acosh, OpInfo::unary}},
      {"Atanh", {Op::atanh, OpInfo::unary}},
      {"Sign", {Op::sign, OpInfo::unary}},
      {"Round", {Op::round, OpInfo::unary}},
      {"IsNaN", {Op::isnan, OpInfo::unary}},
      {"IsInf", {Op::isinf, OpInfo::unary}},
      {"Softplus", {Op::softplus, OpInfo::unary}},
      {"Softsign", {Op::softsign, OpInfo::unary}},
      {"Gelu", {Op::gelu, OpInfo::unary}},
      {"HardSigmoid", {Op::hard_sigmoid, OpInfo::unary}},
      {"HardSwish", {Op::hard_swish, OpInfo::unary}},
      {"LeakyRelu", {Op::leaky_relu, OpInfo::unary}},
      {"Elu", {Op::elu, OpInfo::unary}},
      {"Selu", {Op::selu, OpInfo::unary}},
      {"Clip", {Op::clip, OpInfo::unary}},
      {"CastLike", {Op::cast, OpInfo::unary}},
      {"Add", {Op::add, OpInfo::binary}},
      {"Sub", {Op::sub, OpInfo::binary}},
      {"Mul", {Op::mul, OpInfo::binary}},
      {"Div", {Op::div, OpInfo::binary}},
      {"Pow", {Op::pow, OpInfo::binary}},
      {"Mod", {Op::mod, OpInfo::binary}},
      {"Min", {Op::min, OpInfo::binary}},
      {"Max", {Op::max, OpInfo::binary}},
      {"Equal", {Op::equal, OpInfo::binary}},
      {"Less", {Op::less, OpInfo::binary}},
      {"Greater", {Op::greater, OpInfo::binary}},
      {"LessOrEqual", {Op::less_equal, OpInfo::binary}},
      {"GreaterOrEqual", {Op::greater_equal, OpInfo::binary}},
      {"And", {Op::logical_and, OpInfo::binary}},
      {"Or", {Op::logical_or, OpInfo::binary}},
      {"Xor", {Op::logical_xor, OpInfo::binary}},
      {"PRelu", {Op::prelu, OpInfo::binary}},
      {"Sum", {Op::add, OpInfo::binary}},
      {"Mean", {Op::add, OpInfo::binary}},
      {"Where", {Op::where, OpInfo::other}},
      {"Reshape", {Op::reshape, OpInfo::other}},
      {"Flatten", {Op::reshape, OpInfo::other}},
      {"Squeeze", {Op::reshape, OpInfo::other}},
      {"Unsqueeze", {Op::reshape, OpInfo::other}},
      {"Transpose", {Op::transpose, OpInfo::other}},
      {"Slice", {Op::slice, OpInfo::other}},
      {"Gather", {Op::gather, OpInfo::other}},
      {"Concat", {Op::concat, OpInfo::other}},
      {"Split", {Op::split, OpInfo::other}},
      {"Pad", {Op::pad, OpInfo::other}},
      {"Expand", {Op::expand, OpInfo::other}},
      {"Tile", {Op::tile, OpInfo::other}},
      {"ScatterND", {Op::scatter_nd, OpInfo::other}},
      {"ScatterElements", {Op::scatter_elements, OpInfo::other}},
      {"GatherElements", {Op::gather_elements, OpInfo::other}},
      {"Trilu", {Op::trilu, OpInfo::other}},
      {"CumSum", {Op::cum_sum, OpInfo::other}},
      {"ReduceProd", {Op::reduce_prod, OpInfo::other}},
      {"ReduceMax", {Op::reduce_max, OpInfo::other}},
      {"ReduceMin", {Op::reduce_min, OpInfo::other}},
      {"ReduceL1", {Op::reduce_l1, OpInfo::other}},
      {"ReduceL2", {Op::reduce_l2, OpInfo::other}},
      {"ReduceSumSquare", {Op::reduce_sum_square, OpInfo::other}},
      {"ReduceLogSum", {Op::reduce_log_sum, OpInfo::other}},
      {"ReduceLogSumExp", {Op::reduce_log_sum_exp, OpInfo::other}},
      {"ArgMax", {Op::arg_max, OpInfo::other}},
      {"ArgMin", {Op::arg_min, OpInfo::other}},
      {"LogSoftmax", {Op::log_softmax, OpInfo::other}},
      {"Gemm", {Op::gemm, OpInfo::other}},
      {"ReduceMean", {Op::reduce_mean, OpInfo::other}},
      {"ReduceSum", {Op::reduce_sum, OpInfo::other}},
      {"Softmax", {Op::softmax, OpInfo::other}},
      {"LayerNormalization", {Op::layer_norm, OpInfo::other}},
      {"InstanceNormalization", {Op::instance_norm, OpInfo::other}},
      {"GroupNormalization", {Op::group_norm, OpInfo::other}},
      {"Einsum", {Op::einsum, OpInfo::other}},
      {"Conv", {Op::conv, OpInfo::other}},
      {"ConvTranspose", {Op::conv_transpose, OpInfo::other}},
      {"MatMul", {Op::matmul, OpInfo::other}},
      {"Constant", {Op::identity, OpInfo::folded_only}},
      {"Shape", {Op::identity, OpInfo::folded_only}},
      {"Size", {Op::identity, OpInfo::folded_only}},
      {"ConstantOfShape", {Op::identity, OpInfo::folded_only}},
      {"Range", {Op::identity, OpInfo::folded_only}},
      {"NonZero", {Op::identity, OpInfo::folded_only}},
      {"EyeLike", {Op::identity, OpInfo::folded_only}},
  };
  return table;
}

std::shared_ptr<Const> int_const(Ints values, Ints dims) {
  auto c = std::make_shared<Const>();
  c->dtype = DType::i64;
  c->shape.dims = std::move(dims);
  c->i = std::move(values);
  return c;
}

std::int64_t to_int(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

Result<TensorShape> broadcast(const TensorShape& a, const TensorShape& b) {
  std::size_t rank = std::max(a.dims.size(), b.dims.size());
  TensorShape out{Ints(rank, 1)};
  for (std::size_t k = 0; k < rank; ++k) {
    std::int64_t da = k + a.dims.size() >= rank ? a.dims[k + a.dims.size() - rank] : 1;
    std::int64_t db = k + b.dims.size() >= rank ? b.dims[k + b.dims.size() - rank] : 1;
    if (da < 0 || db < 0) return Error(cat("negative dimension in ", to_string(da < 0 ? a : b)));
    if (da != db && da != 1 && db != 1)
      return Error(cat("shapes ", to_string(a), " and ", to_string(b), " do not broadcast"));
    out.dims[k] = da == 1 ? db : da;
  }
  return out;
}

class Planner {
 public:
  Planner(const Model::Impl& model, Plan::Impl& plan) : m_(model), p_(plan) {}

  Result<void> run(const std::vector<TensorShape>& inputs);

 private:
  const Model::Impl& m_;
  Plan::Impl& p_;
  std::unordered_map<std::string, int> ids_;
  const Node* node_ = nullptr;

  int add_value(const std::string& name) {
    p_.values.emplace_back();
    p_.values.back().name = name;
    int id = static_cast<int>(p_.values.size() - 1);
    ids_[name] = id;
    return id;
  }
  Error fail(const std::string& text) const {
    return Error(cat(node_->op_type, " node \"", node_->name, "\": ", text));
  }
  // Value of input k, or nullptr when it is omitted.
  Result<ValueInfo*> input(std::size_t k) {
    if (k >= node_->inputs.size() || node_->inputs[k].empty()) return nullptr;
    auto it = ids_.find(node_->inputs[k]);
    if (it == ids_.end()) return fail(cat("input \"", node_->inputs[k], "\" is not defined before it"));
    return &p_.values[static_cast<std::size_t>(it->second)];
  }
  Result<ValueInfo*> required(std::size_t k) {
    auto v = input(k);
    if (v && *v == nullptr) return fail(cat("input ", k, " is missing"));
    return v;
  }
  Result<Ints> const_ints(std::size_t k) {
    auto v = required(k);
    if (!v) return Error(v.error());
    if (!(*v)->constant) return fail(cat("input ", k, " must be known when the plan is made"));
    const Const& c = *(*v)->constant;
    if (c.dtype != DType::f32) return c.i;
    Ints out;
    for (float f : c.f) out.push_back(to_int(f));
    return out;
  }
  // An integer list given as the attribute `key` (older opsets) or as input k (newer ones);
  // nullopt when neither is there.
  Result<std::optional<Ints>> ints_attr_or_input(const std::string& key, std::size_t k) {
    if (auto a = attr_ints(key)) return a;
    if (node_->inputs.size() <= k || node_->inputs[k].empty()) return std::optional<Ints>();
    auto given = const_ints(k);
    if (!given) return Error(given.error());
    return std::optional<Ints>(std::move(*given));
  }
  std::int64_t attr_i(const std::string& key, std::int64_t fallback) const {
    auto a = node_->attribute(key);
    return a && a->kind == Attribute::Kind::i ? a->i : fallback;
  }
  float attr_f(const std::string& key, float fallback) const {
    auto a = node_->attribute(key);
    return a && a->kind == Attribute::Kind::f ? a->f : fallback;
  }
  std::optional<Ints> attr_ints(const std::string& key) const {
    auto a = node_->attribute(key);
    if (!a || a->kind != Attribute::Kind::ints) return std::nullopt;
    return a->ints;
  }
  std::string attr_s(const std::string& key) const {
    auto a = node_->attribute(key);
    return a && a->kind == Attribute::Kind::s ? a->s : std::string();
  }
  Result<std::int64_t> axis_in(std::int64_t axis, std::size_t rank) const {
    auto r = static_cast<std::int64_t>(rank);
    if (axis < -r || axis >= r) return fail(cat("axis ", axis, " outside rank ", rank));
    return axis < 0 ? axis + r : axis;
  }
  void set_output(std::size_t k, TensorShape shape, DType dtype, std::shared_ptr<const Const> constant) {
    if (k >= node_->outputs.size() || node_->outputs[k].empty()) return;
    int id = add_value(node_->outputs[k]);
    auto& v = p_.values[static_cast<std::size_t>(id)];
    v.shape = std::move(shape);
    v.dtype = dtype;
    v.constant = std::move(constant);
  }

  Result<void> plan_node(const Node& node);
  Result<void> folded_only(const Node& node);
  Result<void> finish(Step step, std::vector<TensorShape> shapes, std::vector<DType> dtypes);
  Result<void> plan_conv(Step& step, const ValueInfo& x, std::vector<TensorShape>& shapes);
  Result<void> plan_gemm(Step& step, const ValueInfo& a, std::vector<TensorShape>& shapes);
  Result<void> unary_parameters(Step& step);
  Result<float> const_scalar(std::size_t k, float fallback);
  void lay_out_buffers();
  void fuse_gelu();
};

Result<void> Planner::run(const std::vector<TensorShape>& inputs) {
  std::set<std::string> unsupported;
  for (const auto& node : m_.nodes) {
    bool standard = node.domain.empty() || node.domain == "ai.onnx";
    if (!standard || !op_table().contains(node.op_type))
      unsupported.insert(standard ? node.op_type : node.domain + "." + node.op_type);
  }
  if (!unsupported.empty()) {
    std::string list;
    for (const auto& op : unsupported) list += (list.empty() ? "" : ", ") + op;
    return Error("unsupported op types: " + list);
  }
  if (inputs.size() != m_.inputs.size())
    return Error(cat("the model has ", m_.inputs.size(), " inputs, ", inputs.size(), " shapes given"));
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    for (auto d : inputs[k].dims)
      if (d <= 0)
        return Error(cat("input ", m_.inputs[k], ": shape ", to_string(inputs[k]), " is not valid"));
    int id = add_value(m_.inputs[k]);
    p_.values[static_cast<std::size_t>(id)].shape = inputs[k];
    p_.values[static_cast<std::size_t>(id)].input = static_cast<int>(k);
    p_.input_values.push_back(id);
  }
  p_.input_names = m_.inputs;
  p_.input_shapes = inputs;
  for (const auto& [name, c] : m_.initializers) {
    if (ids_.contains(name)) continue;
    int id = add_value(name);
    auto& v = p_.values[static_cast<std::size_t>(id)];
    v.shape = c->shape;
    v.dtype = c->dtype;
    v.constant = c;
  }
  for (const auto& node : m_.nodes) {
    node_ = &node;
    try {
      auto planned = plan_node(node);
      if (!planned) return planned;
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
  for (const auto& name : m_.outputs) {
    auto it = ids_.find(name);
    if (it == ids_.end()) return Error(cat("output \"", name, "\" is not computed by the graph"));
    const auto& v = p_.values[static_cast<std::size_t>(it->second)];
    p_.output_values.push_back(it->second);
    p_.output_names.push_back(name);
    p_.output_shapes.push_back(v.shape);
  }
  // Constants that runtime kernels read as floats.
  std::set<int> used;
  for (const auto& s : p_.steps) used.insert(s.inputs.begin(), s.inputs.end());
  used.insert(p_.output_values.begin(), p_.output_values.end());
  for (int id : used) {
    if (id < 0) continue;
    auto& v = p_.values[static_cast<std::size_t>(id)];
    if (v.constant && v.constant->dtype != DType::f32)
      for (auto x : v.constant->i) v.constant_f32.push_back(static_cast<float>(x));
  }
  fuse_gelu();
  lay_out_buffers();
  for (const auto& s : p_.steps) p_.scratchpad_bytes = std::max(p_.scratchpad_bytes, s.scratchpad_bytes);
  return {};
}

Result<void> Planner::folded_only(const Node& node) {
  const std::string& op = node.op_type;
  if (op == "Constant") {
    std::shared_ptr<const Const> c;
    if (auto a = node.attribute("value"); a && a->tensor) {
      c = a->tensor;
    } else if (auto f = node.attribute("value_float")) {
      auto made = std::make_shared<Const>();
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
      return fail("no value");
    }
    set_output(0, c->shape, c->dtype, c);
    return {};
  }
  if (op == "Shape" || op == "Size") {
    auto x = required(0);
    if (!x) return Error(x.error());
    const Ints& dims = (*x)->shape.dims;
    if (op == "Size") {
      set_output(0, {}, DType::i64, int_const({(*x)->shape.elements()}, {}));
      return {};
    }
    auto rank = static_cast<std::int64_t>(dims.size());
    std::int64_t start = std::clamp<std::int64_t>(attr_i("start", 0), -rank, rank);
    std::int64_t end = std::clamp<std::int64_t>(attr_i("end", rank), -rank, rank);
    if (start < 0) start += rank;
    if (end < 0) end += rank;
    Ints part;
    for (std::int64_t k = start; k < end; ++k) part.push_back(dims[static_cast<std::size_t>(k)]);
    auto n = static_cast<std::int64_t>(part.size());
    set_output(0, TensorShape{{n}}, DType::i64, int_const(std::move(part), {n}));
    return {};
  }
  if (op == "ConstantOfShape") {
    auto dims = const_ints(0);
    if (!dims) return Error(dims.error());
    auto c = std::make_shared<Const>();
    c->shape.dims = *dims;
    for (auto d : *dims)
      if (d < 0) return fail("negative dimension");
    auto n = static_cast<std::size_t>(c->shape.elements());
    auto a = node.attribute("value");
    if (a && a->tensor && a->tensor->dtype != DType::f32) {
      c->dtype = a->tensor->dtype;
      c->i.assign(n, a->tensor->i.empty() ? 0 : a->tensor->i[0]);
    } else {
      c->f.assign(n, a && a->tensor && !a->tensor->f.empty() ? a->tensor->f[0] : 0.0f);
    }
    set_output(0, c->shape, c->dtype, c);
    return {};
  }
  if (op == "NonZero") {
    // Its output's shape depends on the values, so it is only ever folded.
    auto x = required(0);
    if (!x) return Error(x.error());
    if (!(*x)->constant) return fail("NonZero needs an input known when the plan is made");
    const Const& c = *(*x)->constant;
    const TensorShape& xs = (*x)->shape;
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
    Ints coords(static_cast<std::size_t>(rank * count));
    for (std::int64_t h = 0; h < count; ++h) {
      std::int64_t rest = hits[static_cast<std::size_t>(h)];
      for (std::int64_t d = 0; d < rank; ++d) {
        coords[static_cast<std::size_t>(d * count + h)] = rest / strides[static_cast<std::size_t>(d)];
        rest %= strides[static_cast<std::size_t>(d)];
      }
    }
    set_output(0, TensorShape{{rank, count}}, DType::i64, int_const(std::move(coords), {rank, count}));
    return {};
  }
  if (op == "EyeLike") {
    auto x = required(0);
    if (!x) return Error(x.error());
    const TensorShape& xs = (*x)->shape;
    if (xs.dims.size() != 2) return fail("input of rank other than 2");
    std::int64_t k = attr_i("k", 0);
    auto c = std::make_shared<Const>();
    c->shape = xs;
    std::int64_t dtype = attr_i("dtype", (*x)->dtype == DType::f32 ? 1 : 7);
    c->dtype = dtype == 1 || dtype == 10 || dtype == 11 || dtype == 16 ? DType::f32
               : dtype == 9                                            ? DType::boolean
                                                                       : DType::i64;
    auto n = static_cast<std::size_t>(xs.elements());
    if (c->dtype == DType::f32)
      c->f.assign(n, 0.0f);
    else
      c->i.assign(n, 0);
    for (std::int64_t r = 0; r < xs.dims[0]; ++r) {
      std::int64_t col = r + k;
      if (col < 0 || col >= xs.dims[1]) continue;
      auto at = static_cast<std::size_t>(r * xs.dims[1] + col);
      if (c->dtype == DType::f32)
        c->f[at] = 1.0f;
      else
        c->i[at] = 1;
    }
    set_output(0, c->shape, c->dtype, c);
    return {};
  }
  // Range
  std::array<ValueInfo*, 3> args{};
  for (std::size_t k = 0; k < 3; ++k) {
    auto v = required(k);
    if (!v) return Error(v.error());
    if (!(*v)->constant) return fail("Range needs inputs known when the plan is made");
    args[k] = *v;
  }
  auto scalar = [](const Const& c) {
    return c.dtype == DType::f32 ? static_cast<double>(c.f.at(0)) : static_cast<double>(c.i.at(0));
  };
  double start = scalar(*args[0]->constant), limit = scalar(*args[1]->constant),
         delta = scalar(*args[2]->constant);
  if (delta == 0) return fail("Range with a zero step");
  double count = std::max(0.0, std::ceil((limit - start) / delta));
  if (!(count <= 1e8)) return fail("Range of more than 100000000 values");
  auto n = static_cast<std::int64_t>(count);
  auto c = std::make_shared<Const>();
  c->dtype = args[0]->constant->dtype;
  c->shape.dims = {n};
  for (std::int64_t k = 0; k < n; ++k) {
    double v = start + static_cast<double>(k) * delta;
    if (c->dtype == DType::f32)
      c->f.push_back(static_cast<float>(v));
    else
      c->i.push_back(static_cast<std::int64_t>(v));
  }
  set_output(0, c->shape, c->dtype, c);
  return {};
}

Result<float> Planner::const_scalar(std::size_t k, float fallback) {
  auto v = input(k);
  if (!v) return Error(v.error());
  if (!*v) return fallback;
  if (!(*v)->constant) return fail(cat("input ", k, " must be known when the plan is made"));
  const Const& c = *(*v)->constant;
  if (c.dtype == DType::f32) return c.f.empty() ? fallback : c.f[0];
  return c.i.empty() ? fallback : static_cast<float>(c.i[0]);
}

// The parameters of a one-input op, in s.value and s.value2.
Result<void> Planner::unary_parameters(Step& s) {
  switch (s.op) {
    case Op::gelu: {
      std::string approximate = attr_s("approximate");
      if (approximate != "" && approximate != "none" && approximate != "tanh")
        return fail("approximate " + approximate + " is not supported");
      s.value = approximate == "tanh" ? 1.0f : 0.0f;
      break;
    }
    case Op::hard_sigmoid:
      s.value = attr_f("alpha", 0.2f);
      s.value2 = attr_f("beta", 0.5f);
      break;
    case Op::leaky_relu:
      s.value = attr_f("alpha", 0.01f);
      break;
    case Op::elu:
      s.value = attr_f("alpha", 1.0f);
      break;
    case Op::selu:
      s.value = attr_f("alpha", 1.67326319217681884765625f);
      s.value2 = attr_f("gamma", 1.05070102214813232421875f);
      break;
    case Op::isinf:
      s.value = static_cast<float>(attr_i("detect_negative", 1));
      s.value2 = static_cast<float>(attr_i("detect_positive", 1));
      break;
    case Op::clip: {
      constexpr float inf = std::numeric_limits<float>::infinity();
      auto lo = const_scalar(1, attr_f("min", -inf));
      if (!lo) return Error(lo.error());
      auto hi = const_scalar(2, attr_f("max", inf));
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

// Gemm: y = alpha * A' * B' + beta * C, with A' and B' A and B transposed when asked. A constant
// B is stored once, transposed and scaled by alpha; a constant C becomes the primitive's bias.
Result<void> Planner::plan_gemm(Step& s, const ValueInfo& a, std::vector<TensorShape>& shapes) {
  auto b = required(1);
  if (!b) return Error(b.error());
  auto c = input(2);
  if (!c) return Error(c.error());
  if (a.shape.dims.size() != 2 || (*b)->shape.dims.size() != 2) return fail("operands of rank other than 2");
  if (a.dtype != DType::f32 || (*b)->dtype != DType::f32) return fail("Gemm of non-float values");
  bool trans_a = attr_i("transA", 0) != 0, trans_b = attr_i("transB", 0) != 0;
  float alpha = attr_f("alpha", 1.0f), beta = attr_f("beta", 1.0f);
  std::int64_t m = trans_a ? a.shape.dims[1] : a.shape.dims[0];
  std::int64_t k = trans_a ? a.shape.dims[0] : a.shape.dims[1];
  std::int64_t kb = trans_b ? (*b)->shape.dims[1] : (*b)->shape.dims[0];
  std::int64_t n = trans_b ? (*b)->shape.dims[0] : (*b)->shape.dims[1];
  if (k != kb) return fail(cat("cannot multiply ", to_string(a.shape), " by ", to_string((*b)->shape)));
  GemmSetup g;
  g.m = m;
  g.n = n;
  g.k = k;
  g.trans_a = trans_a;
  g.trans_b = trans_b;
  g.alpha = alpha;
  if ((*b)->constant) {
    g.b = (*b)->constant.get();
  } else {
    s.inputs.push_back(ids_.at(node_->inputs[1]));
  }
  if (*c && beta != 0.0f) {
    const TensorShape& cs = (*c)->shape;
    if (cs.dims.size() > 2) return fail("C of rank above 2");
    auto bc = broadcast(cs, TensorShape{{m, n}});
    if (!bc || bc->dims != Ints{m, n})
      return fail(cat("C of shape ", to_string(cs), " does not fit [", m, ", ", n, "]"));
    g.c_dims = {cs.dims.size() == 2 ? cs.dims[0] : 1, cs.dims.empty() ? 1 : cs.dims.back()};
    if ((*c)->constant) {
      const Const& cc = *(*c)->constant;
      for (std::size_t e = 0; e < static_cast<std::size_t>(cc.shape.elements()); ++e)
        g.c.push_back(beta * (cc.dtype == DType::f32 ? cc.f[e] : static_cast<float>(cc.i[e])));
    } else {
      // A C known only at run time is added to the product by the runner.
      g.c_runtime = true;
      s.value = beta;
      s.inputs.push_back(ids_.at(node_->inputs[2]));
    }
  }
  shapes.push_back(TensorShape{{m, n}});
  auto built = build_gemm(s, p_.engine, g);
  if (!built) return Error(built.error());
  return {};
}

Result<void> Planner::plan_conv(Step& s, const ValueInfo& x, std::vector<TensorShape>& shapes) {
  auto w = required(1);
  if (!w) return Error(w.error());
  auto b = input(2);
  if (!b) return Error(b.error());
  if (!(*w)->constant || (*b && !(*b)->constant)) return fail("weights must be constant");
  const Const& wc = *(*w)->constant;
  if (wc.dtype != DType::f32) return fail("weights must be 32-bit floats");
  std::size_t rank = x.shape.dims.size();
  if (rank < 3 || rank > 5 || wc.shape.dims.size() != rank)
    return fail("input and weights of unusable ranks");
  std::size_t spatial = rank - 2;
  bool transposed = s.op == Op::conv_transpose;
  std::int64_t groups = attr_i("group", 1);
  Ints kernel(wc.shape.dims.begin() + 2, wc.shape.dims.end());
  Ints strides = attr_ints("strides").value_or(Ints(spatial, 1));
  Ints dilations = attr_ints("dilations").value_or(Ints(spatial, 1));
  Ints pads = attr_ints("pads").value_or(Ints(2 * spatial, 0));
  Ints out_pad = attr_ints("output_padding").value_or(Ints(spatial, 0));
  if (strides.size() != spatial || dilations.size() != spatial || pads.size() != 2 * spatial ||
      out_pad.size() != spatial)
    return fail("attributes of the wrong length");
  if (attr_ints("output_shape")) return fail("output_shape is not supported; give pads");
  for (std::size_t k = 0; k < spatial; ++k)
    if (strides[k] <= 0 || dilations[k] <= 0 || kernel[k] <= 0)
      return fail("strides, dilations and kernel must be positive");
  std::string auto_pad = attr_s("auto_pad");
  std::int64_t in_channels = x.shape.dims[1];
  std::int64_t out_channels = transposed ? wc.shape.dims[1] * groups : wc.shape.dims[0];
  if (groups <= 0 || in_channels % groups != 0 || out_channels % groups != 0 ||
      (transposed ? wc.shape.dims[0] != in_channels : wc.shape.dims[1] * groups != in_channels))
    return fail(cat("weights ", to_string(wc.shape), " do not fit input ", to_string(x.shape)));
  TensorShape y{{x.shape.dims[0], out_channels}};
  for (std::size_t k = 0; k < spatial; ++k) {
    std::int64_t in = x.shape.dims[k + 2];
    std::int64_t span = (kernel[k] - 1) * dilations[k] + 1;
    if (auto_pad == "VALID") {
      pads[k] = pads[k + spatial] = 0;
    } else if (!transposed && (auto_pad == "SAME_UPPER" || auto_pad == "SAME_LOWER")) {
      std::int64_t out = (in + strides[k] - 1) / strides[k];
      std::int64_t total = std::max<std::int64_t>(0, (out - 1) * strides[k] + span - in);
      pads[k] = auto_pad == "SAME_UPPER" ? total / 2 : total - total / 2;
      pads[k + spatial] = total - pads[k];
    } else if (!auto_pad.empty() && auto_pad != "NOTSET") {
      return fail("auto_pad " + auto_pad + " is not supported");
    }
    std::int64_t out = transposed ? strides[k] * (in - 1) + out_pad[k] + span - pads[k] - pads[k + spatial]
                                  : (in + pads[k] + pads[k + spatial] - span) / strides[k] + 1;
    if (out <= 0) return fail(cat("output of size ", out, " along axis ", k + 2));
    y.dims.push_back(out);
    // oneDNN's transposed convolution takes output padding as less padding at the end.
    if (transposed) pads[k + spatial] -= out_pad[k];
  }
  s.a = strides;
  s.b = dilations;
  s.c = pads;
  s.axis = groups;
  shapes.push_back(y);
  auto built = build_convolution(s, p_.engine, x.shape, wc, *b ? (*b)->constant.get() : nullptr, y);
  if (!built) return Error(built.error());
  return {};
}

Result<void> Planner::plan_node(const Node& node) {
  const OpInfo info = op_table().at(node.op_type);
  if (info.kind == OpInfo::folded_only) return folded_only(node);
  Step s;
  s.op = info.op;
  s.label = node.op_type + " \"" + node.name + "\"";
  std::vector<TensorShape> shapes;
  std::vector<DType> dtypes;
  auto x = required(0);
  if (!x) return Error(x.error());
  const TensorShape& xs = (*x)->shape;
  const std::size_t rank = xs.dims.size();
  int x_id = ids_.at(node.inputs[0]);
  s.inputs.push_back(x_id);
  DType xt = (*x)->dtype;
  const std::string& op = node.op_type;

  if (info.kind == OpInfo::unary) {
    shapes.push_back(xs);
    if (op == "CastLike") {
      auto like = required(1);
      if (!like) return Error(like.error());
      s.to = (*like)->dtype;
      dtypes.push_back(s.to);
    } else if (s.op == Op::cast) {
      std::int64_t to = attr_i("to", 1);
      // 16-bit floats and doubles are carried as 32-bit floats.
      s.to = to == 1 || to == 10 || to == 11 || to == 16 ? DType::f32 : to == 9 ? DType::boolean : DType::i64;
      dtypes.push_back(s.to);
    } else {
      auto planned = unary_parameters(s);
      if (!planned) return planned;
      bool logical = s.op == Op::logical_not || s.op == Op::isnan || s.op == Op::isinf;
      dtypes.push_back(logical ? DType::boolean : xt);
    }
  } else if (info.kind == OpInfo::binary &&
             (op == "Mean" || op == "Sum" || ((op == "Max" || op == "Min") && node.inputs.size() != 2))) {
    s.pairwise = s.op;
    s.op = Op::variadic;
    s.flag = op == "Mean";
    TensorShape out = xs;
    bool any_float = xt == DType::f32;
    for (std::size_t k = 1; k < node.inputs.size(); ++k) {
      auto v = required(k);
      if (!v) return Error(v.error());
      auto joined = broadcast(out, (*v)->shape);
      if (!joined) return fail(joined.error());
      out = *joined;
      s.inputs.push_back(ids_.at(node.inputs[k]));
      any_float = any_float || (*v)->dtype == DType::f32;
    }
    shapes.push_back(out);
    dtypes.push_back(any_float ? DType::f32 : xt);
  } else if (info.kind == OpInfo::binary) {
    auto y = required(1);
    if (!y) return Error(y.error());
    auto out = broadcast(xs, (*y)->shape);
    if (!out) return fail(out.error());
    s.inputs.push_back(ids_.at(node.inputs[1]));
    s.flag = attr_i("fmod", 0) != 0;
    shapes.push_back(*out);
    bool logical = s.op >= Op::equal && s.op <= Op::logical_xor;
    dtypes.push_back(logical ? DType::boolean : (xt == DType::f32 ? xt : (*y)->dtype));
  } else if (s.op == Op::where) {
    auto a = required(1);
    if (!a) return Error(a.error());
    auto b = required(2);
    if (!b) return Error(b.error());
    auto out = broadcast(xs, (*a)->shape);
    if (!out) return fail(out.error());
    out = broadcast(*out, (*b)->shape);
    if (!out) return fail(out.error());
    s.inputs.push_back(ids_.at(node.inputs[1]));
    s.inputs.push_back(ids_.at(node.inputs[2]));
    shapes.push_back(*out);
    dtypes.push_back((*a)->dtype);
  } else if (s.op == Op::reshape) {
    TensorShape out;
    if (op == "Reshape") {
      auto dims = const_ints(1);
      if (!dims) return Error(dims.error());
      bool allow_zero = attr_i("allowzero", 0) != 0;
      std::int64_t known = 1;
      int unknown = -1;
      for (std::size_t k = 0; k < dims->size(); ++k) {
        std::int64_t d = (*dims)[k];
        if (d == 0 && !allow_zero) {
          if (k >= rank) return fail("0 in the shape beyond the input's rank");
          d = xs.dims[k];
        }
        if (d == -1) {
          if (unknown >= 0) return fail("more than one -1 in the shape");
          unknown = static_cast<int>(k);
        } else if (d < 0) {
          return fail("negative dimension in the shape");
        } else {
          known *= d;
        }
        out.dims.push_back(d);
      }
      if (unknown >= 0) {
        if (known == 0 || xs.elements() % known != 0) return fail("the shape does not fit the input");
        out.dims[static_cast<std::size_t>(unknown)] = xs.elements() / known;
      }
    } else if (op == "Flatten") {
      auto axis = attr_i("axis", 1);
      if (axis < 0) axis += static_cast<std::int64_t>(rank);
      if (axis < 0 || axis > static_cast<std::int64_t>(rank)) return fail("axis outside the rank");
      std::int64_t outer = 1;
      for (std::int64_t k = 0; k < axis; ++k) outer *= xs.dims[static_cast<std::size_t>(k)];
      out.dims = {outer, outer == 0 ? 0 : xs.elements() / outer};
    } else {
      auto given = ints_attr_or_input("axes", 1);
      if (!given) return Error(given.error());
      Ints axes = given->value_or(Ints{});
      if (op == "Squeeze") {
        std::set<std::int64_t> drop;
        for (auto a : axes) {
          auto k = axis_in(a, rank);
          if (!k) return Error(k.error());
          if (xs.dims[static_cast<std::size_t>(*k)] != 1) return fail("squeezing an axis that is not 1");
          drop.insert(*k);
        }
        for (std::size_t k = 0; k < rank; ++k)
          if (axes.empty() ? xs.dims[k] != 1 : !drop.contains(static_cast<std::int64_t>(k)))
            out.dims.push_back(xs.dims[k]);
      } else {
        std::size_t out_rank = rank + axes.size();
        std::set<std::int64_t> add;
        for (auto a : axes) {
          auto k = axis_in(a, out_rank);
          if (!k) return Error(k.error());
          add.insert(*k);
        }
        if (add.size() != axes.size()) return fail("an axis given twice");
        std::size_t from = 0;
        for (std::size_t k = 0; k < out_rank; ++k)
          out.dims.push_back(add.contains(static_cast<std::int64_t>(k)) ? 1 : xs.dims[from++]);
      }
    }
    if (out.elements() != xs.elements())
      return fail(cat("cannot reshape ", to_string(xs), " to ", to_string(out)));
    shapes.push_back(out);
    dtypes.push_back(xt);
  } else if (s.op == Op::transpose) {
    Ints perm = attr_ints("perm").value_or(Ints{});
    if (perm.empty())
      for (std::size_t k = rank; k-- > 0;) perm.push_back(static_cast<std::int64_t>(k));
    if (perm.size() != rank) return fail("perm of the wrong length");
    TensorShape out;
    std::vector<bool> seen(rank, false);
    for (auto p : perm) {
      if (p < 0 || p >= static_cast<std::int64_t>(rank) || seen[static_cast<std::size_t>(p)])
        return fail("perm is not a permutation");
      seen[static_cast<std::size_t>(p)] = true;
      out.dims.push_back(xs.dims[static_cast<std::size_t>(p)]);
    }
    s.a = perm;
    shapes.push_back(out);
    dtypes.push_back(xt);
  } else if (s.op == Op::slice) {
    auto starts = const_ints(1);
    if (!starts) return Error(starts.error());
    auto ends = const_ints(2);
    if (!ends) return Error(ends.error());
    auto given_axes = ints_attr_or_input("", 3);
    if (!given_axes) return Error(given_axes.error());
    auto given_steps = ints_attr_or_input("", 4);
    if (!given_steps) return Error(given_steps.error());
    Ints axes = given_axes->value_or(Ints{});
    if (!*given_axes)
      for (std::size_t k = 0; k < starts->size(); ++k) axes.push_back(static_cast<std::int64_t>(k));
    Ints steps = given_steps->value_or(Ints(starts->size(), 1));
    if (ends->size() != starts->size() || axes.size() != starts->size() || steps.size() != starts->size())
      return fail("starts, ends, axes and steps of different lengths");
    s.a.assign(rank, 0);
    s.b.assign(rank, 1);
    TensorShape out = xs;
    for (std::size_t k = 0; k < axes.size(); ++k) {
      auto axis = axis_in(axes[k], rank);
      if (!axis) return Error(axis.error());
      auto a = static_cast<std::size_t>(*axis);
      std::int64_t dim = xs.dims[a];
      std::int64_t step = steps[k];
      if (step == 0) return fail("step 0");
      std::int64_t start = (*starts)[k];
      std::int64_t end = (*ends)[k];
      if (start < 0) start = start < -dim ? 0 : start + dim;
      if (end < 0) end = end < -dim ? -1 : end + dim;
      if (step > 0) {
        start = std::clamp<std::int64_t>(start, 0, dim);
        end = std::clamp<std::int64_t>(end, 0, dim);
        out.dims[a] = end > start ? (end - start + step - 1) / step : 0;
      } else {
        start = std::clamp<std::int64_t>(start, 0, dim - 1);
        end = std::clamp<std::int64_t>(end, -1, dim - 1);
        out.dims[a] = start > end ? (start - end - step - 1) / -step : 0;
      }
      s.a[a] = out.dims[a] > 0 ? start : 0;
      s.b[a] = step;
    }
    shapes.push_back(out);
    dtypes.push_back(xt);
  } else if (s.op == Op::gather) {
    auto axis = axis_in(attr_i("axis", 0), rank);
    if (!axis) return Error(axis.error());
    auto idx = required(1);
    if (!idx) return Error(idx.error());
    auto values = const_ints(1);
    if (!values) return Error(values.error());
    std::int64_t dim = xs.dims[static_cast<std::size_t>(*axis)];
    for (auto& v : *values) {
      if (v < -dim || v >= dim) return fail(cat("index ", v, " outside 0..", dim - 1));
      if (v < 0) v += dim;
    }
    s.a = *values;
    s.axis = *axis;
    TensorShape out;
    for (std::int64_t k = 0; k < *axis; ++k) out.dims.push_back(xs.dims[static_cast<std::size_t>(k)]);
    for (auto d : (*idx)->shape.dims) out.dims.push_back(d);
    for (std::size_t k = static_cast<std::size_t>(*axis) + 1; k < rank; ++k) out.dims.push_back(xs.dims[k]);
    shapes.push_back(out);
    dtypes.push_back(xt);
  } else if (s.op == Op::concat) {
    auto axis = axis_in(attr_i("axis", 0), rank);
    if (!axis) return Error(axis.error());
    s.axis = *axis;
    TensorShape out = xs;
    bool any_float = xt == DType::f32;
    for (std::size_t k = 1; k < node.inputs.size(); ++k) {
      auto v = required(k);
      if (!v) return Error(v.error());
      const TensorShape& vs = (*v)->shape;
      if (vs.dims.size() != rank) return fail("inputs of different ranks");
      for (std::size_t d = 0; d < rank; ++d)
        if (d != static_cast<std::size_t>(*axis) && vs.dims[d] != xs.dims[d])
          return fail("inputs of different shapes");
      out.dims[static_cast<std::size_t>(*axis)] += vs.dims[static_cast<std::size_t>(*axis)];
      s.inputs.push_back(ids_.at(node.inputs[k]));
      any_float = any_float || (*v)->dtype == DType::f32;
    }
    shapes.push_back(out);
    dtypes.push_back(any_float ? DType::f32 : xt);
  } else if (s.op == Op::split) {
    auto axis = axis_in(attr_i("axis", 0), rank);
    if (!axis) return Error(axis.error());
    s.axis = *axis;
    std::int64_t dim = xs.dims[static_cast<std::size_t>(*axis)];
    auto given = ints_attr_or_input("split", 1);
    if (!given) return Error(given.error());
    Ints sizes = given->value_or(Ints{});
    if (!*given) {
      auto parts =
          static_cast<std::int64_t>(attr_i("num_outputs", static_cast<std::int64_t>(node.outputs.size())));
      std::int64_t each = (dim + parts - 1) / parts;
      for (std::int64_t k = 0; k < parts; ++k) sizes.push_back(std::min(each, dim - k * each));
    }
    std::int64_t total = 0;
    for (auto v : sizes) total += v;
    bool negative = std::any_of(sizes.begin(), sizes.end(), [](std::int64_t v) { return v < 0; });
    if (negative || total != dim || sizes.size() != node.outputs.size())
      return fail("split sizes do not fit the axis");
    for (auto v : sizes) {
      TensorShape out = xs;
      out.dims[static_cast<std::size_t>(*axis)] = v;
      shapes.push_back(out);
      dtypes.push_back(xt);
    }
  } else if (s.op == Op::pad) {
    auto pads = const_ints(1);
    if (!pads) return Error(pads.error());
    std::string mode = attr_s("mode");
    s.c = {mode.empty() || mode == "constant" ? 0 : mode == "reflect" ? 1 : mode == "edge" ? 2 : -1};
    if (s.c[0] < 0) return fail("pad mode " + mode + " is not supported");
    auto given = ints_attr_or_input("", 3);
    if (!given) return Error(given.error());
    Ints axes = given->value_or(Ints{});
    if (!*given)
      for (std::size_t k = 0; k < rank; ++k) axes.push_back(static_cast<std::int64_t>(k));
    if (pads->size() != 2 * axes.size()) return fail("pads of the wrong length");
    s.a.assign(rank, 0);
    s.b.assign(rank, 0);
    for (std::size_t k = 0; k < axes.size(); ++k) {
      auto axis = axis_in(axes[k], rank);
      if (!axis) return Error(axis.error());
      s.a[static_cast<std::size_t>(*axis)] = (*pads)[k];
      s.b[static_cast<std::size_t>(*axis)] = (*pads)[k + axes.size()];
    }
    if (node.inputs.size() > 2 && !node.inputs[2].empty()) {
      auto v = required(2);
      if (!v) return Error(v.error());
      if (!(*v)->constant) return fail("pad value must be constant");
      const Const& c = *(*v)->constant;
      s.value = c.dtype == DType::f32 ? (c.f.empty() ? 0.0f : c.f[0])
                                      : static_cast<float>(c.i.empty() ? 0 : c.i[0]);
    }
    TensorShape out = xs;
    for (std::size_t k = 0; k < rank; ++k) {
      out.dims[k] += s.a[k] + s.b[k];
      if (out.dims[k] < 0) return fail("pads crop more than the input holds");
      if (s.c[0] == 1 && (s.a[k] >= xs.dims[k] || s.b[k] >= xs.dims[k]) && (s.a[k] > 0 || s.b[k] > 0))
        return fail("reflect pads as long as the input");
    }
    shapes.push_back(out);
    dtypes.push_back(xt);
  } else if (s.op == Op::expand) {
    auto dims = const_ints(1);
    if (!dims) return Error(dims.error());
    auto out = broadcast(xs, TensorShape{*dims});
    if (!out) return fail(out.error());
    shapes.push_back(*out);
    dtypes.push_back(xt);
  } else if (s.op >= Op::reduce_mean && s.op <= Op::reduce_log_sum_exp) {
    auto given = ints_attr_or_input("axes", 1);
    if (!given) return Error(given.error());
    Ints axes = given->value_or(Ints{});
    if (axes.empty() && attr_i("noop_with_empty_axes", 0) != 0) {
      s.op = Op::identity;
      shapes.push_back(xs);
    } else {
      std::set<std::int64_t> set;
      if (axes.empty())
        for (std::size_t k = 0; k < rank; ++k) set.insert(static_cast<std::int64_t>(k));
      for (auto a : axes) {
        auto k = axis_in(a, rank);
        if (!k) return Error(k.error());
        set.insert(*k);
      }
      s.a.assign(set.begin(), set.end());
      bool keep = attr_i("keepdims", 1) != 0;
      TensorShape out;
      for (std::size_t k = 0; k < rank; ++k) {
        if (!set.contains(static_cast<std::int64_t>(k)))
          out.dims.push_back(xs.dims[k]);
        else if (keep)
          out.dims.push_back(1);
      }
      shapes.push_back(out);
    }
    dtypes.push_back(xt);
  } else if (s.op == Op::softmax || s.op == Op::log_softmax) {
    auto axis = axis_in(attr_i("axis", -1), rank);
    if (!axis) return Error(axis.error());
    s.axis = *axis;
    shapes.push_back(xs);
    dtypes.push_back(xt);
  } else if (s.op == Op::layer_norm || s.op == Op::instance_norm || s.op == Op::group_norm) {
    s.value = attr_f("epsilon", 1e-5f);
    if (rank < 2 && s.op != Op::layer_norm) return fail("input of rank below 2");
    std::int64_t expected = 0;
    if (s.op == Op::layer_norm) {
      auto axis = axis_in(attr_i("axis", -1), rank);
      if (!axis) return Error(axis.error());
      s.axis = *axis;
      expected = 1;
      for (std::size_t k = static_cast<std::size_t>(*axis); k < rank; ++k) expected *= xs.dims[k];
    } else if (s.op == Op::instance_norm) {
      expected = xs.dims[1];
    } else {
      s.axis = attr_i("num_groups", 0);
      if (s.axis <= 0 || xs.dims[1] % s.axis != 0) return fail("channels do not divide into num_groups");
      expected = xs.dims[1];
    }
    for (std::size_t k = 1; k <= 2; ++k) {
      auto v = input(k);
      if (!v) return Error(v.error());
      if (!*v) {
        if (s.op != Op::layer_norm || k == 1) return fail(cat("input ", k, " is missing"));
        continue;
      }
      std::int64_t n = (*v)->shape.elements();
      if (s.op == Op::group_norm && n == s.axis)
        s.flag = true;
      else if (n != expected)
        return fail(cat("scale or bias of ", n, " values, ", expected, " expected"));
      s.inputs.push_back(ids_.at(node.inputs[k]));
    }
    if (node.outputs.size() > 1) return fail("only the normalised output is supported");
    shapes.push_back(xs);
    dtypes.push_back(xt);
  } else if (s.op == Op::einsum) {
    std::string eq;
    for (char ch : attr_s("equation"))
      if (ch != ' ') eq += ch;
    auto arrow = eq.find("->");
    if (arrow == std::string::npos || eq.find('.') != std::string::npos)
      return fail("only explicit equations without ellipsis are supported");
    std::vector<std::string> terms;
    std::string lhs = eq.substr(0, arrow);
    std::size_t from = 0;
    while (true) {
      auto comma = lhs.find(',', from);
      terms.push_back(lhs.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    terms.push_back(eq.substr(arrow + 2));
    if (terms.size() - 1 != node.inputs.size()) return fail("equation and inputs disagree");
    std::unordered_map<char, std::int64_t> letter_id;
    for (std::size_t t = 0; t + 1 < terms.size(); ++t) {
      auto v = required(t);
      if (!v) return Error(v.error());
      if (t > 0) s.inputs.push_back(ids_.at(node.inputs[t]));
      const TensorShape& vs = (*v)->shape;
      if (terms[t].size() != vs.dims.size()) return fail("equation term and input rank disagree");
      for (std::size_t k = 0; k < terms[t].size(); ++k) {
        char ch = terms[t][k];
        auto [it, fresh] = letter_id.emplace(ch, static_cast<std::int64_t>(letter_id.size()));
        if (fresh)
          s.b.push_back(vs.dims[k]);
        else if (s.b[static_cast<std::size_t>(it->second)] != vs.dims[k])
          return fail("a letter of two sizes");
        s.a.push_back(it->second);
      }
      s.a.push_back(-1);
    }
    TensorShape out;
    for (char ch : terms.back()) {
      auto it = letter_id.find(ch);
      if (it == letter_id.end()) return fail("output letter not in any input");
      s.a.push_back(it->second);
      out.dims.push_back(s.b[static_cast<std::size_t>(it->second)]);
    }
    s.a.push_back(-1);
    shapes.push_back(out);
    dtypes.push_back(xt);
  } else if (s.op == Op::tile) {
    auto repeats = const_ints(1);
    if (!repeats) return Error(repeats.error());
    if (repeats->size() != rank) return fail("repeats of the wrong length");
    TensorShape out = xs;
    for (std::size_t k = 0; k < rank; ++k) {
      if ((*repeats)[k] < 0) return fail("negative repeats");
      out.dims[k] *= (*repeats)[k];
    }
    shapes.push_back(out);
    dtypes.push_back(xt);
  } else if (s.op == Op::scatter_nd || s.op == Op::scatter_elements || s.op == Op::gather_elements) {
    auto idx = required(1);
    if (!idx) return Error(idx.error());
    s.inputs.push_back(ids_.at(node.inputs[1]));
    const TensorShape& is = (*idx)->shape;
    std::string reduction = attr_s("reduction");
    const std::vector<std::string> reductions = {"none", "add", "mul", "max", "min"};
    auto found = std::find(reductions.begin(), reductions.end(), reduction.empty() ? "none" : reduction);
    if (found == reductions.end()) return fail("reduction " + reduction + " is not supported");
    std::int64_t reduce = found - reductions.begin();
    if (s.op == Op::scatter_nd) {
      auto upd = required(2);
      if (!upd) return Error(upd.error());
      s.inputs.push_back(ids_.at(node.inputs[2]));
      s.axis = reduce;
      if (is.dims.empty() || is.dims.back() < 1 || static_cast<std::size_t>(is.dims.back()) > rank)
        return fail("indices of an unusable shape");
      // updates: indices' leading dims, then the data dims the index tuples do not cover.
      TensorShape want{Ints(is.dims.begin(), is.dims.end() - 1)};
      for (auto k = static_cast<std::size_t>(is.dims.back()); k < rank; ++k) want.dims.push_back(xs.dims[k]);
      if ((*upd)->shape != want)
        return fail(cat("updates of shape ", to_string((*upd)->shape), ", ", to_string(want), " expected"));
      shapes.push_back(xs);
    } else {
      auto axis = axis_in(attr_i("axis", 0), rank);
      if (!axis) return Error(axis.error());
      s.axis = *axis;
      if (is.dims.size() != rank) return fail("indices of another rank than the data");
      for (std::size_t k = 0; k < rank; ++k)
        if (k != static_cast<std::size_t>(*axis) && is.dims[k] > xs.dims[k])
          return fail("indices larger than the data");
      if (s.op == Op::scatter_elements) {
        auto upd = required(2);
        if (!upd) return Error(upd.error());
        if ((*upd)->shape != is) return fail("updates and indices of different shapes");
        s.inputs.push_back(ids_.at(node.inputs[2]));
        s.a = {reduce};
        shapes.push_back(xs);
      } else {
        shapes.push_back(is);
      }
    }
    dtypes.push_back(xt);
  } else if (s.op == Op::trilu) {
    if (rank < 2) return fail("input of rank below 2");
    auto k = const_scalar(1, 0.0f);
    if (!k) return Error(k.error());
    s.axis = static_cast<std::int64_t>(*k);
    s.flag = attr_i("upper", 1) != 0;
    shapes.push_back(xs);
    dtypes.push_back(xt);
  } else if (s.op == Op::cum_sum) {
    auto given = const_ints(1);
    if (!given) return Error(given.error());
    if (given->size() != 1) return fail("axis must be one value");
    auto axis = axis_in((*given)[0], rank);
    if (!axis) return Error(axis.error());
    s.axis = *axis;
    s.a = {attr_i("exclusive", 0), attr_i("reverse", 0)};
    shapes.push_back(xs);
    dtypes.push_back(xt);
  } else if (s.op == Op::arg_max || s.op == Op::arg_min) {
    auto axis = axis_in(attr_i("axis", 0), rank);
    if (!axis) return Error(axis.error());
    s.axis = *axis;
    s.flag = attr_i("select_last_index", 0) != 0;
    TensorShape out = xs;
    if (attr_i("keepdims", 1) != 0)
      out.dims[static_cast<std::size_t>(*axis)] = 1;
    else
      out.dims.erase(out.dims.begin() + *axis);
    if (xs.dims[static_cast<std::size_t>(*axis)] == 0) return fail("an empty axis has no index");
    shapes.push_back(out);
    dtypes.push_back(DType::i64);
  } else if (s.op == Op::gemm) {
    auto planned = plan_gemm(s, **x, shapes);
    if (!planned) return planned;
    dtypes.push_back(DType::f32);
  } else if (s.op == Op::conv || s.op == Op::conv_transpose) {
    auto planned = plan_conv(s, **x, shapes);
    if (!planned) return planned;
    dtypes.push_back(DType::f32);
  } else if (s.op == Op::matmul) {
    auto y = required(1);
    if (!y) return Error(y.error());
    s.inputs.push_back(ids_.at(node.inputs[1]));
    TensorShape a = xs, b = (*y)->shape;
    if (a.dims.empty() || b.dims.empty()) return fail("scalar operands");
    bool a_vector = a.dims.size() == 1, b_vector = b.dims.size() == 1;
    if (a_vector) a.dims.insert(a.dims.begin(), 1);
    if (b_vector) b.dims.push_back(1);
    std::size_t r = std::max(a.dims.size(), b.dims.size());
    while (a.dims.size() < r) a.dims.insert(a.dims.begin(), 1);
    while (b.dims.size() < r) b.dims.insert(b.dims.begin(), 1);
    if (a.dims[r - 1] != b.dims[r - 2])
      return fail(cat("cannot multiply ", to_string(xs), " by ", to_string((*y)->shape)));
    TensorShape full{Ints(r)};
    for (std::size_t k = 0; k + 2 < r; ++k) {
      if (a.dims[k] != b.dims[k] && a.dims[k] != 1 && b.dims[k] != 1)
        return fail("batch dims do not broadcast");
      full.dims[k] = std::max(a.dims[k], b.dims[k]);
    }
    full.dims[r - 2] = a.dims[r - 2];
    full.dims[r - 1] = b.dims[r - 1];
    TensorShape out;
    for (std::size_t k = 0; k + 2 < r; ++k) out.dims.push_back(full.dims[k]);
    if (!a_vector) out.dims.push_back(full.dims[r - 2]);
    if (!b_vector) out.dims.push_back(full.dims[r - 1]);
    if ((*x)->dtype != DType::f32 || (*y)->dtype != DType::f32) return fail("MatMul of non-float values");
    auto built = build_matmul(s, p_.engine, a, b, full);
    if (!built) return Error(built.error());
    shapes.push_back(out);
    dtypes.push_back(DType::f32);
  }
  return finish(std::move(s), std::move(shapes), std::move(dtypes));
}

// Folds the step when its inputs are all known, else keeps it for the runner.
Result<void> Planner::finish(Step s, std::vector<TensorShape> shapes, std::vector<DType> dtypes) {
  bool known = is_plain(s.op);
  bool any_float = false;
  for (int id : s.inputs) {
    const auto& v = p_.values[static_cast<std::size_t>(id)];
    known = known && v.constant;
    any_float = any_float || v.dtype == DType::f32;
  }
  if (s.op == Op::where) any_float = p_.values[static_cast<std::size_t>(s.inputs[1])].dtype == DType::f32;
  if (s.op == Op::cast) any_float = p_.values[static_cast<std::size_t>(s.inputs[0])].dtype == DType::f32;
  if (!known) {
    for (std::size_t k = 0; k < shapes.size(); ++k) {
      set_output(k, shapes[k], dtypes[k], nullptr);
      s.outputs.push_back(k < node_->outputs.size() && !node_->outputs[k].empty() ? ids_.at(node_->outputs[k])
                                                                                  : -1);
    }
    // Outputs nobody names still need a buffer to be written to.
    for (std::size_t k = 0; k < s.outputs.size(); ++k) {
      if (s.outputs[k] >= 0) continue;
      int id = add_value("");
      p_.values[static_cast<std::size_t>(id)].shape = shapes[k];
      s.outputs[k] = id;
    }
    p_.steps.push_back(std::move(s));
    return {};
  }
  auto fold = [&](auto zero) -> void {
    using T = decltype(zero);
    std::vector<std::vector<T>> ins;
    KernelArgs<T> args;
    for (int id : s.inputs) {
      const auto& v = p_.values[static_cast<std::size_t>(id)];
      const Const& c = *v.constant;
      std::vector<T> data;
      if (c.dtype == DType::f32)
        for (float f : c.f)
          data.push_back(std::is_same_v<T, float> ? static_cast<T>(f) : static_cast<T>(to_int(f)));
      else
        for (auto i : c.i) data.push_back(static_cast<T>(i));
      ins.push_back(std::move(data));
      args.in_shapes.push_back(&v.shape);
    }
    for (auto& d : ins) args.in.push_back(d.data());
    std::vector<std::vector<T>> outs(shapes.size());
    for (std::size_t k = 0; k < shapes.size(); ++k) {
      outs[k].assign(static_cast<std::size_t>(shapes[k].elements()), T{});
      args.out.push_back(outs[k].data());
      args.out_shapes.push_back(&shapes[k]);
    }
    run_plain<T>(s, args);
    for (std::size_t k = 0; k < shapes.size(); ++k) {
      auto c = std::make_shared<Const>();
      c->shape = shapes[k];
      c->dtype = dtypes[k];
      for (T v : outs[k]) {
        if (c->dtype == DType::f32)
          c->f.push_back(static_cast<float>(v));
        else if constexpr (std::is_same_v<T, float>)
          c->i.push_back(to_int(v));
        else
          c->i.push_back(v);
      }
      set_output(k, shapes[k], dtypes[k], c);
    }
  };
  if (any_float)
    fold(0.0f);
  else
    fold(std::int64_t{0});
  return {};
}

// Exporters write GELU as x * (1 + erf(x / sqrt 2)) * 0.5, five passes over the values: the
// chain becomes one Gelu step when its inner values are read nowhere else.
void Planner::fuse_gelu() {
  std::vector<int> readers(p_.values.size(), 0);
  for (const auto& s : p_.steps)
    for (int id : s.inputs)
      if (id >= 0) ++readers[static_cast<std::size_t>(id)];
  for (int id : p_.output_values) readers[static_cast<std::size_t>(id)] += 2;
  std::vector<int> producer(p_.values.size(), -1);
  for (std::size_t k = 0; k < p_.steps.size(); ++k)
    for (int id : p_.steps[k].outputs) producer[static_cast<std::size_t>(id)] = static_cast<int>(k);
  auto scalar = [&](int id, double want) {
    const auto& v = p_.values[static_cast<std::size_t>(id)];
    if (!v.constant || v.shape.elements() != 1) return false;
    double got = v.constant->dtype == DType::f32 ? v.constant->f[0] : static_cast<double>(v.constant->i[0]);
    return std::fabs(got - want) <= 1e-6 * std::fabs(want);
  };
  // The step that makes `id`, when it is of `op`, single-output and read only once.
  auto made_by = [&](int id, Op op) -> Step* {
    if (id < 0 || readers[static_cast<std::size_t>(id)] != 1) return nullptr;
    int k = producer[static_cast<std::size_t>(id)];
    if (k < 0) return nullptr;
    Step& s = p_.steps[static_cast<std::size_t>(k)];
    return s.op == op && s.outputs.size() == 1 ? &s : nullptr;
  };
  // The other input of a two-input step, given one of them.
  auto other = [](const Step& s, int known) { return s.inputs[0] == known ? s.inputs[1] : s.inputs[0]; };
  std::vector<bool> dropped(p_.steps.size(), false);
  for (auto& last : p_.steps) {
    if (last.op != Op::mul || last.inputs.size() != 2) continue;
    int half = scalar(last.inputs[1], 0.5) ? 1 : scalar(last.inputs[0], 0.5) ? 0 : -1;
    if (half < 0) continue;
    Step* product = made_by(last.inputs[static_cast<std::size_t>(1 - half)], Op::mul);
    if (!product) continue;
    for (int side = 0; side < 2; ++side) {
      int x = product->inputs[static_cast<std::size_t>(side)];
      Step* plus_one = made_by(product->inputs[static_cast<std::size_t>(1 - side)], Op::add);
      if (!plus_one) continue;
      int erf_id = scalar(plus_one->inputs[1], 1.0)   ? plus_one->inputs[0]
                   : scalar(plus_one->inputs[0], 1.0) ? plus_one->inputs[1]
                                                      : -1;
      Step* erf = made_by(erf_id, Op::erf);
      if (!erf) continue;
      Step* scaled = made_by(erf->inputs[0], Op::div);
      bool by_div = scaled && scaled->inputs[0] == x && scalar(scaled->inputs[1], std::sqrt(2.0));
      if (!by_div) {
        scaled = made_by(erf->inputs[0], Op::mul);
        if (!scaled || !(scalar(other(*scaled, x), std::sqrt(0.5)) &&
                         (scaled->inputs[0] == x || scaled->inputs[1] == x)))
          continue;
      }
      // x must have the output's shape: Gelu does not broadcast.
      if (p_.values[static_cast<std::size_t>(x)].shape !=
          p_.values[static_cast<std::size_t>(last.outputs[0])].shape)
        continue;
      for (Step* s : {scaled, erf, plus_one, product})
        dropped[static_cast<std::size_t>(s - p_.steps.data())] = true;
      last.op = Op::gelu;
      last.inputs = {x};
      last.value = 0;
      last.label += " (fused Gelu)";
      break;
    }
  }
  std::vector<Step> kept;
  for (std::size_t k = 0; k < p_.steps.size(); ++k)
    if (!dropped[k]) kept.push_back(std::move(p_.steps[k]));
  p_.steps = std::move(kept);
}

void Planner::lay_out_buffers() {
  std::size_t count = p_.values.size();
  // A Reshape (or Identity) of a value that lives in a runner buffer reads the same floats in the
  // same order: its output shares that buffer and the step does nothing. Values sharing one
  // buffer are one group, named by the value that owns the buffer (its root).
  std::vector<int> root(count);
  for (std::size_t k = 0; k < count; ++k) root[k] = static_cast<int>(k);
  auto owned = [&](int id) {
    const auto& v = p_.values[static_cast<std::size_t>(id)];
    return v.input < 0 && !v.constant;
  };
  for (auto& s : p_.steps) {
    if ((s.op == Op::reshape || s.op == Op::identity) && s.inputs.size() == 1 && s.inputs[0] >= 0 &&
        owned(s.inputs[0]) &&
        p_.values[static_cast<std::size_t>(s.inputs[0])].dtype ==
            p_.values[static_cast<std::size_t>(s.outputs[0])].dtype) {
      s.flag = true;  // alias: nothing to run
      root[static_cast<std::size_t>(s.outputs[0])] = root[static_cast<std::size_t>(s.inputs[0])];
    } else {
      s.flag = s.op == Op::reshape || s.op == Op::identity ? false : s.flag;
    }
  }
  std::vector<std::size_t> last_use(count, 0);
  std::vector<bool> keep(count, false);
  for (int id : p_.output_values) keep[static_cast<std::size_t>(root[static_cast<std::size_t>(id)])] = true;
  for (std::size_t k = 0; k < p_.steps.size(); ++k) {
    for (int id : p_.steps[k].inputs)
      if (id >= 0) last_use[static_cast<std::size_t>(root[static_cast<std::size_t>(id)])] = k;
    for (int id : p_.steps[k].outputs) {
      auto r = static_cast<std::size_t>(root[static_cast<std::size_t>(id)]);
      last_use[r] = std::max(last_use[r], k);
    }
  }
  std::vector<int> free_slots;
  for (std::size_t k = 0; k < p_.steps.size(); ++k) {
    const Step& step = p_.steps[k];
    for (int id : step.outputs) {
      auto& v = p_.values[static_cast<std::size_t>(id)];
      auto r = static_cast<std::size_t>(root[static_cast<std::size_t>(id)]);
      if (r != static_cast<std::size_t>(id)) {
        v.slot = p_.values[r].slot;
        continue;
      }
      auto need = static_cast<std::size_t>(v.shape.elements());
      // The smallest free buffer that holds it, else the largest one grown, else a new one.
      int best = -1;
      for (std::size_t f = 0; f < free_slots.size(); ++f) {
        std::size_t size = p_.slot_sizes[static_cast<std::size_t>(free_slots[f])];
        int chosen = best < 0 ? -1 : free_slots[static_cast<std::size_t>(best)];
        std::size_t best_size = chosen < 0 ? 0 : p_.slot_sizes[static_cast<std::size_t>(chosen)];
        bool fits = size >= need, best_fits = chosen >= 0 && best_size >= need;
        if (best < 0 || (fits && (!best_fits || size < best_size)) ||
            (!fits && !best_fits && size > best_size))
          best = static_cast<int>(f);
      }
      if (best >= 0) {
        v.slot = free_slots[static_cast<std::size_t>(best)];
        free_slots.erase(free_slots.begin() + best);
        auto& size = p_.slot_sizes[static_cast<std::size_t>(v.slot)];
        size = std::max(size, need);
      } else {
        v.slot = static_cast<int>(p_.slot_sizes.size());
        p_.slot_sizes.push_back(need);
      }
    }
    // A group's buffer goes back after the last step that reads or writes any of its values.
    std::set<std::size_t> released;
    auto release = [&](int id) {
      if (id < 0) return;
      auto r = static_cast<std::size_t>(root[static_cast<std::size_t>(id)]);
      const auto& v = p_.values[r];
      if (v.slot >= 0 && last_use[r] == k && !keep[r] && released.insert(r).second)
        free_slots.push_back(v.slot);
    };
    for (int id : step.inputs) release(id);
    for (int id : step.outputs) release(id);
  }
}

}  // namespace

std::expected<std::shared_ptr<const Plan>, std::string> make_plan(const Model& model,
                                                                  std::vector<TensorShape> inputs) {
  try {
    // The weight reorders are small; one thread spares the machine a team of spinning ones.
    OmpThreads one(1);
    auto impl = std::make_unique<Plan::Impl>();
    impl->engine = dnnl::engine(dnnl::engine::kind::cpu, 0);
    Planner planner(model.impl(), *impl);
    auto done = planner.run(inputs);
    if (!done) return std::unexpected(done.error());
    return std::make_shared<const Plan>(std::move(impl));
  } catch (const std::exception& e) {
    return std::unexpected(cat("planning failed: ", e.what()));
  }
}

}  // namespace tamrix::graph
