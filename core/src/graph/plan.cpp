// Planning: fixed input shapes, every value's shape worked out node by node, values that depend
// only on constants and shapes folded, the remaining nodes turned into steps, and the runner's
// buffers laid out so that values whose lives do not overlap share one.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "graph/ops.hpp"
#include "graph/planner.hpp"

namespace tamrix::graph {

// Turns a model and its input shapes into a finished plan. make_plan creates the engine and a
// Planner that writes into the plan's Impl, and run drives the rest: it registers inputs and
// initializers as values, sends the nodes in order through plan_node and finish, then lets the
// fusions rewrite the step list before primitives are made and buffers assigned. Steps name values
// by index into one growing vector, so ids stay valid while a pointer or reference into it may not
// outlive the next added value. Errors travel back as text, and a plan that failed halfway is not
// handed out.
Plan::Plan(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in a header because destroying the unique_ptr needs Impl to be a
// complete type.
Plan::~Plan() = default;
const std::vector<std::string>& Plan::input_names() const { return impl_->input_names; }
const std::vector<std::string>& Plan::output_names() const { return impl_->output_names; }
const std::vector<TensorShape>& Plan::input_shapes() const { return impl_->input_shapes; }
const std::vector<TensorShape>& Plan::output_shapes() const { return impl_->output_shapes; }

// The number of values is not checked against dims, so the caller must pass a matching pair, such
// as three values with dims {3}.
std::shared_ptr<Const> int_const(Ints values, Ints dims) {
  auto c = std::make_shared<Const>();
  c->dtype = DType::i64;
  c->shape.dims = std::move(dims);
  c->i = std::move(values);
  return c;
}

// Casting NaN or an out-of-range float to an integer is undefined in C++, so those cases are
// answered before the cast. The limit 9.2e18 lies just under 2^63, so the few floats between the
// two saturate as well. Values in range are cut towards zero: -2.7 gives -2.
std::int64_t to_int(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Dims are matched from the last one backwards, and the shorter shape counts as having leading 1s.
// {3, 1} with {2, 1, 4} gives {2, 3, 4}.
Result<TensorShape> broadcast(const TensorShape& a, const TensorShape& b) {
  std::size_t rank = std::max(a.dims.size(), b.dims.size());
  TensorShape out{Ints(rank, 1)};
  for (std::size_t k = 0; k < rank; ++k) {
    // Adding a's rank to k before comparing avoids a subtraction that would wrap below zero in
    // unsigned arithmetic. With rank 3 and a = {3, 1}, k = 0 gives the padding 1 and k = 1 reads
    // a.dims[0].
    std::int64_t da = k + a.dims.size() >= rank ? a.dims[k + a.dims.size() - rank] : 1;
    std::int64_t db = k + b.dims.size() >= rank ? b.dims[k + b.dims.size() - rank] : 1;
    if (da < 0 || db < 0) return Error(cat("negative dimension in ", to_string(da < 0 ? a : b)));
    if (da != db && da != 1 && db != 1)
      return Error(cat("shapes ", to_string(a), " and ", to_string(b), " do not broadcast"));
    // Choosing the side that is not 1, instead of the larger one, keeps an empty dimension empty:
    // 1 against 0 gives 0.
    out.dims[k] = da == 1 ? db : da;
  }
  return out;
}

Result<void> Planner::run(const std::vector<TensorShape>& inputs) {
  // Collected over the whole graph so that one error names every missing op, sorted and without
  // repeats. plan_node relies on this check when it looks up the op unconditionally.
  std::set<std::string> unsupported;
  for (const auto& node : m_.nodes) {
    bool standard = node.domain.empty() || node.domain == "ai.onnx";
    if (!standard || !op_table().find(node.op_type))
      unsupported.insert(standard ? node.op_type : node.domain + "." + node.op_type);
  }
  if (!unsupported.empty()) {
    std::string list;
    for (const auto& op : unsupported) list += (list.empty() ? "" : ", ") + op;
    return Error("unsupported op types: " + list);
  }
  if (inputs.size() != m_.inputs.size())
    return Error(cat("the model has ", m_.inputs.size(), " inputs, ", inputs.size(), " shapes given"));
  // Inputs are matched to the model's by position, and each dimension must be at least 1; symbolic
  // or empty dimensions are rejected here.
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
    // A graph input with the same name as an initializer wins: the value stays unknown, and
    // nothing is folded from the initializer's data.
    if (ids_.contains(name)) continue;
    int id = add_value(name);
    auto& v = p_.values[static_cast<std::size_t>(id)];
    v.shape = c->shape;
    v.dtype = c->dtype;
    v.constant = c;
  }
  // Nodes are taken in the order the model lists them, so each must come after the nodes that make
  // its inputs; otherwise the lookup in input() fails.
  for (const auto& node : m_.nodes) {
    node_ = &node;
    try {
      auto planned = plan_node(node);
      if (!planned) return planned;
    } catch (const std::exception& e) {
      // An exception thrown while planning a node becomes an ordinary error that names the node.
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
  // A set, because constant_f32 is appended to below: a constant read by two steps would otherwise
  // get its values twice. It may also hold -1 for absent optional inputs, skipped in the loop.
  for (const auto& s : p_.steps) used.insert(s.inputs.begin(), s.inputs.end());
  used.insert(p_.output_values.begin(), p_.output_values.end());
  for (int id : used) {
    if (id < 0) continue;
    auto& v = p_.values[static_cast<std::size_t>(id)];
    if (v.constant && v.constant->dtype != DType::f32)
      for (auto i : v.constant->i) v.constant_f32.push_back(static_cast<float>(i));
  }
  // Fusion has to finish before any primitive is made, since it changes the descriptions and
  // post-ops a primitive is built from, and before the buffers are laid out, since removed steps
  // must not prolong the life of a value.
  fuse_gelu();
  fuse_attention();
  fuse_normalisations();
  fuse_into_primitives();
  for (auto& s : p_.steps) {
    if (!s.make) continue;
    auto made = make_primitive(s, p_.engine);
    if (!made) return made;
  }
  lay_out_buffers();
  // The plan keeps the largest need of any single step, not the sum. Attention is sized for one
  // thread here, in line with the steps' own primitives.
  for (auto& s : p_.steps) {
    if (s.attention) s.scratchpad_bytes = s.attention->scratch_bytes(1);
    p_.scratchpad_bytes = std::max(p_.scratchpad_bytes, s.scratchpad_bytes);
  }
  return {};
}

// Ops marked folded_only do all their work in their plan function and never make a step. For the
// others, the planner prepares the step and input 0, the plan function fills in the rest, and
// finish decides whether to fold or keep it.
Result<void> Planner::plan_node(const Node& node) {
  const OpDef& def = *op_table().find(node.op_type);
  if (def.folded_only) return def.plan(*this);
  // The members still hold the previous node's data, partly moved from, so each is reset before
  // the plan function appends to it.
  step = Step{};
  step.op = def.op;
  step.label = node.op_type + " \"" + node.name + "\"";
  step.kind = node.op_type;
  shapes.clear();
  dtypes.clear();
  auto first = required(0);
  if (!first) return Error(first.error());
  // This pointer leads into the values vector and is set afresh for each node, as adding outputs
  // may move the vector's storage.
  x = *first;
  step.inputs.push_back(ids_.at(node.inputs[0]));
  auto planned = def.plan(*this);
  if (!planned) return planned;
  return finish(std::move(step), std::move(shapes), std::move(dtypes));
}

// Only the first element is read. An omitted input or an empty constant gives the fallback, while
// an input whose value depends on run-time data is an error.
Result<float> Planner::const_scalar(std::size_t k, float fallback) {
  auto v = input(k);
  if (!v) return Error(v.error());
  if (!*v) return fallback;
  if (!(*v)->constant) return fail(cat("input ", k, " must be known when the plan is made"));
  const Const& c = *(*v)->constant;
  if (c.dtype == DType::f32) return c.f.empty() ? fallback : c.f[0];
  return c.i.empty() ? fallback : static_cast<float>(c.i[0]);
}

// Folds the step when its inputs are all known, else keeps it for the runner.
Result<void> Planner::finish(Step s, std::vector<TensorShape> out_shapes, std::vector<DType> out_dtypes) {
  // Starting from is_plain keeps steps that run on a oneDNN primitive out of folding even when all
  // their inputs are constant, since they have no reference kernel to fold with.
  bool known = is_plain(s.op);
  bool any_float = false;
  for (int id : s.inputs) {
    const auto& v = p_.values[static_cast<std::size_t>(id)];
    known = known && v.constant;
    any_float = any_float || v.dtype == DType::f32;
  }
  // Input 0 of where is the condition, so its type must not decide the arithmetic: with a float
  // condition and integer branches the fold has to run on integers.
  if (s.op == Op::where) any_float = p_.values[static_cast<std::size_t>(s.inputs[1])].dtype == DType::f32;
  if (s.op == Op::cast) any_float = p_.values[static_cast<std::size_t>(s.inputs[0])].dtype == DType::f32;
  if (!known) {
    for (std::size_t k = 0; k < out_shapes.size(); ++k) {
      set_output(k, out_shapes[k], out_dtypes[k], nullptr);
      // set_output has just registered a named output, so at() finds it; an unnamed one is marked
      // -1 and gets a value of its own below.
      s.outputs.push_back(k < node_->outputs.size() && !node_->outputs[k].empty() ? ids_.at(node_->outputs[k])
                                                                                  : -1);
    }
    // Outputs nobody names still need a buffer to be written to.
    for (std::size_t k = 0; k < s.outputs.size(); ++k) {
      if (s.outputs[k] >= 0) continue;
      // This also files an id under the empty name, which does no harm because input() treats an
      // empty name as an omitted input before any lookup.
      int id = add_value("");
      p_.values[static_cast<std::size_t>(id)].shape = out_shapes[k];
      s.outputs[k] = id;
    }
    p_.steps.push_back(std::move(s));
    return {};
  }
  // The argument serves only to pick the element type T. T is the type the kernel computes in,
  // while out_dtypes decides how each result is stored, so the two may differ: an integer cast to
  // float is computed in 64-bit integers and stored as floats.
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
      // Points into the values vector, which stays put until set_output adds values, and that
      // happens only after the kernel has run.
      args.in_shapes.push_back(&v.shape);
    }
    for (auto& d : ins) args.in.push_back(d.data());
    std::vector<std::vector<T>> outs(out_shapes.size());
    for (std::size_t k = 0; k < out_shapes.size(); ++k) {
      outs[k].assign(static_cast<std::size_t>(out_shapes[k].elements()), T{});
      args.out.push_back(outs[k].data());
      args.out_shapes.push_back(&out_shapes[k]);
    }
    run_plain<T>(s, args);
    for (std::size_t k = 0; k < out_shapes.size(); ++k) {
      auto c = std::make_shared<Const>();
      c->shape = out_shapes[k];
      c->dtype = out_dtypes[k];
      for (T v : outs[k]) {
        // A float result bound for an integer output goes through to_int, so 1.0 is stored as 1
        // and NaN as 0.
        if (c->dtype == DType::f32)
          c->f.push_back(static_cast<float>(v));
        else if constexpr (std::is_same_v<T, float>)
          c->i.push_back(to_int(v));
        else
          c->i.push_back(v);
      }
      // No step is pushed on this path. Later nodes find a known constant under the output's name
      // and may fold in turn.
      set_output(k, out_shapes[k], out_dtypes[k], c);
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
  // Adding 2 means a graph output can never show exactly one reader, so made_by refuses it and the
  // step that computes it is not fused away.
  for (int id : p_.output_values) readers[static_cast<std::size_t>(id)] += 2;
  std::vector<int> producer(p_.values.size(), -1);
  for (std::size_t k = 0; k < p_.steps.size(); ++k)
    for (int id : p_.steps[k].outputs) producer[static_cast<std::size_t>(id)] = static_cast<int>(k);
  // The tolerance is relative because the graph's constant has usually been rounded to float: the
  // square root of 2 is then off by about 2.4e-8, well within the 1.4e-6 allowed.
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
    // Finds which input is the constant 0.5, as multiplication may be written either way round; 1
    // - half is then the place of the product.
    int half = scalar(last.inputs[1], 0.5) ? 1 : scalar(last.inputs[0], 0.5) ? 0 : -1;
    if (half < 0) continue;
    Step* product = made_by(last.inputs[static_cast<std::size_t>(1 - half)], Op::mul);
    if (!product) continue;
    // Either factor of the product may be x, so both are tried; the other one has to be the 1 +
    // erf sum.
    for (int side = 0; side < 2; ++side) {
      int x_id = product->inputs[static_cast<std::size_t>(side)];
      Step* plus_one = made_by(product->inputs[static_cast<std::size_t>(1 - side)], Op::add);
      if (!plus_one) continue;
      int erf_id = scalar(plus_one->inputs[1], 1.0)   ? plus_one->inputs[0]
                   : scalar(plus_one->inputs[0], 1.0) ? plus_one->inputs[1]
                                                      : -1;
      Step* erf = made_by(erf_id, Op::erf);
      if (!erf) continue;
      Step* scaled = made_by(erf->inputs[0], Op::div);
      // Division does not commute, so x must be the first input here.
      bool by_div = scaled && scaled->inputs[0] == x_id && scalar(scaled->inputs[1], std::sqrt(2.0));
      if (!by_div) {
        // The same scaling may be written as x times the square root of 0.5. When neither input is
        // x, other() simply returns input 0, hence the extra test that x really is one of the two.
        scaled = made_by(erf->inputs[0], Op::mul);
        if (!scaled || !(scalar(other(*scaled, x_id), std::sqrt(0.5)) &&
                         (scaled->inputs[0] == x_id || scaled->inputs[1] == x_id)))
          continue;
      }
      // x must have the output's shape: Gelu does not broadcast.
      if (p_.values[static_cast<std::size_t>(x_id)].shape !=
          p_.values[static_cast<std::size_t>(last.outputs[0])].shape)
        continue;
      // These four values are read only inside the chain, so no remaining step loses an input.
      // Steps are only marked here: erasing them now would shift the indices in producer and the
      // pointers in use.
      for (Step* s : {scaled, erf, plus_one, product})
        dropped[static_cast<std::size_t>(s - p_.steps.data())] = true;
      // The last step of the chain is reused, so the result keeps its value id and its place in
      // the order, after whatever makes x. A value of 0 selects the exact form.
      last.op = Op::gelu;
      last.inputs = {x_id};
      last.value = 0;
      last.label += " (fused Gelu)";
      last.kind = "Gelu";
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
  // Graph inputs and constants are not held in runner buffers, so a reshape of one of them cannot
  // share its storage and has to run.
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
      // Steps are visited in order, so the input's root is already final: when b reshapes a and c
      // reshapes b, c gets root a directly.
      root[static_cast<std::size_t>(s.outputs[0])] = root[static_cast<std::size_t>(s.inputs[0])];
    } else {
      // Clears the alias mark on a reshape or identity that must run; for other ops the flag has
      // its own meaning and is left alone.
      s.flag = s.op == Op::reshape || s.op == Op::identity ? false : s.flag;
    }
  }
  std::vector<std::size_t> last_use(count, 0);
  std::vector<bool> keep(count, false);
  // A buffer holding a graph output, even through an alias, is never given back, so no later step
  // can overwrite it before the run ends.
  for (int id : p_.output_values) keep[static_cast<std::size_t>(root[static_cast<std::size_t>(id)])] = true;
  for (std::size_t k = 0; k < p_.steps.size(); ++k) {
    for (int id : p_.steps[k].inputs)
      if (id >= 0) last_use[static_cast<std::size_t>(root[static_cast<std::size_t>(id)])] = k;
    for (int id : p_.steps[k].outputs) {
      auto r = static_cast<std::size_t>(root[static_cast<std::size_t>(id)]);
      // An output nothing reads still counts as used by the step that writes it, so its buffer is
      // released right after that step.
      last_use[r] = std::max(last_use[r], k);
    }
  }
  std::vector<int> free_slots;
  for (std::size_t k = 0; k < p_.steps.size(); ++k) {
    const Step& made = p_.steps[k];
    // Outputs get their buffers before this step's inputs are released, so a step never writes
    // into a buffer it is still reading.
    for (int id : made.outputs) {
      auto& v = p_.values[static_cast<std::size_t>(id)];
      auto r = static_cast<std::size_t>(root[static_cast<std::size_t>(id)]);
      if (r != static_cast<std::size_t>(id)) {
        v.slot = p_.values[r].slot;
        continue;
      }
      auto need = static_cast<std::size_t>(v.shape.elements());
      // The smallest free buffer that holds it, else the largest one grown, else a new one.
      int best = -1;
      // With free buffers of 10, 40 and 25 floats, a need of 20 moves from 10 to 40 to 25 and
      // takes 25. A need of 50 fits none, so the 40 is taken and grown to 50, which adds less
      // memory than growing a smaller one.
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
      // A negative slot marks a graph input or a constant, which has no runner buffer to give
      // back.
      if (v.slot >= 0 && last_use[r] == k && !keep[r] && released.insert(r).second)
        free_slots.push_back(v.slot);
    };
    for (int id : made.inputs) release(id);
    for (int id : made.outputs) release(id);
  }
}

std::expected<std::shared_ptr<const Plan>, std::string> make_plan(const Model& model,
                                                                  std::vector<TensorShape> inputs) {
  try {
    // The weight reorders are small; one thread spares the machine a team of spinning ones.
    OmpThreads one(1);
    auto impl = std::make_unique<Plan::Impl>();
    // Must be set before run, because planning makes primitives on this engine.
    impl->engine = dnnl::engine(dnnl::engine::kind::cpu, 0);
    Planner planner(model.impl(), *impl);
    auto done = planner.run(inputs);
    if (!done) return std::unexpected(done.error());
    // Only the pointer moves; the Impl that the planner refers to stays where it is.
    return std::make_shared<const Plan>(std::move(impl));
  } catch (const std::exception& e) {
    return std::unexpected(cat("planning failed: ", e.what()));
  }
}

}  // namespace tamrix::graph
