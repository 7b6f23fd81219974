#pragma once
// The planner: walks the graph's nodes in order, hands each to its op's plan function (see
// ops.hpp) and folds, keeps or fuses the steps they make. The helpers here are what the plan
// functions read a node through.
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/plan.hpp"

namespace tamrix::graph {

using Error = std::unexpected<std::string>;
using Ints = std::vector<std::int64_t>;
template <class T>
using Result = std::expected<T, std::string>;

// A float read as an integer, saturated (NaN: 0).
std::int64_t to_int(float v);
// A 64-bit integer constant of the given values and dims.
std::shared_ptr<Const> int_const(Ints values, Ints dims);
// The shape two shapes broadcast to, or why they do not.
Result<TensorShape> broadcast(const TensorShape& a, const TensorShape& b);

// Who reads each value of a plan's steps, which step makes it, and whether it is a graph output.
struct ValueUses {
  std::vector<std::vector<int>> readers;  // step indices, one entry per reading input
  std::vector<int> producer;              // -1: an input or a constant
  std::vector<bool> is_output;

  explicit ValueUses(const Plan::Impl& p);
};

class Planner {
 public:
  Planner(const Model::Impl& model, Plan::Impl& plan) : m_(model), p_(plan) {}

  Result<void> run(const std::vector<TensorShape>& inputs);

  // The node being planned. For an op that makes a step, the planner has set `step` (its kind,
  // its label and input 0) and `x` (input 0's value) before the op's plan function runs; that
  // function adds the step's other inputs and parameters and one shape and type per output.
  const Node& node() const { return *node_; }
  Step step;
  ValueInfo* x = nullptr;
  std::vector<TensorShape> shapes;
  std::vector<DType> dtypes;
  // Adds the next output's shape and type; the plan function is done with it.
  Result<void> output(TensorShape shape, DType dtype) {
    shapes.push_back(std::move(shape));
    dtypes.push_back(dtype);
    return {};
  }

  const dnnl::engine& engine() const { return p_.engine; }
  int id_of(const std::string& name) const { return ids_.at(name); }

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
  // Input k's first value when it is known (fallback when it is omitted or empty).
  Result<float> const_scalar(std::size_t k, float fallback);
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

  Result<void> plan_node(const Node& node);
  Result<void> finish(Step s, std::vector<TensorShape> out_shapes, std::vector<DType> out_dtypes);
  void lay_out_buffers();
  void fuse_gelu();
  void fuse_into_primitives();
  void fuse_attention();
  void fuse_normalisations();
  // Drops the steps whose outputs nothing reads any more (the graph's outputs are read).
  void drop_unread_steps();
};

}  // namespace tamrix::graph
