// Elementwise steps fused into the oneDNN primitive before them: a bias, a scale, an activation
// or a residual sum that reads the primitive's output right after it becomes one of the
// primitive's post-ops, so the values are written once instead of once per step.
#include <algorithm>
#include <optional>

#include "graph/planner.hpp"

namespace tamrix::graph {

// A step that reads the same value twice is listed twice among that value's readers, so a list of
// length one means one step reading it once. Negative input ids mark absent inputs and are
// skipped. A value that no step writes keeps producer -1. The indices refer to positions in
// p.steps, so they hold only while that vector keeps its order.
ValueUses::ValueUses(const Plan::Impl& p)
    : readers(p.values.size()), producer(p.values.size(), -1), is_output(p.values.size()) {
  for (std::size_t k = 0; k < p.steps.size(); ++k) {
    for (int id : p.steps[k].inputs)
      if (id >= 0) readers[static_cast<std::size_t>(id)].push_back(static_cast<int>(k));
    for (int id : p.steps[k].outputs) producer[static_cast<std::size_t>(id)] = static_cast<int>(k);
  }
  // Being a graph output counts as a use that no reader list shows, so the fusions check this flag
  // beside the reader count.
  for (int id : p.output_values) is_output[static_cast<std::size_t>(id)] = true;
}

namespace {

using dnnl::memory;

memory::dims to_dims(const std::vector<std::int64_t>& v) { return memory::dims(v.begin(), v.end()); }

// What an elementwise step does to the primitive's output, as a post-op.
struct Fusable {
  // `none` ends the chain. `bias` fills the primitive's own bias, `eltwise` needs no operand
  // memory, `binary_const` carries its operand with the step, and `binary_value` adds one more
  // input to the step.
  enum class Kind { none, bias, eltwise, binary_const, binary_value } kind = Kind::none;
  dnnl::algorithm algorithm = dnnl::algorithm::undef;
  // With eltwise_linear the result is alpha * x + beta; the other algorithms used here leave both
  // at zero.
  float alpha = 0, beta = 0;
  std::vector<float> constant;  // bias or binary constant
  memory::desc md;              // binary operand
  int value = -1;               // binary operand of the run
};

}  // namespace

// Walks the steps in order and lets each primitive absorb its single reader again and again. After
// each absorption the primitive writes the reader's output, so the next turn looks at whoever
// reads that value, until a step does not fit. Absorbed steps are only marked, and are removed
// once the walk is over.
void Planner::fuse_into_primitives() {
  ValueUses uses(p_);
  std::vector<bool> dropped(p_.steps.size(), false);
  const auto& values = p_.values;
  auto value = [&](int id) -> const ValueInfo& { return values[static_cast<std::size_t>(id)]; };

  for (std::size_t k = 0; k < p_.steps.size(); ++k) {
    Step& prim = p_.steps[k];
    // Post-ops act on one destination, so a step with several outputs is left alone.
    if (!prim.make || prim.outputs.size() != 1) continue;
    const bool conv = prim.op == Op::conv || prim.op == Op::conv_transpose;
    while (true) {
      const int y = prim.outputs[0];
      const auto& readers = uses.readers[static_cast<std::size_t>(y)];
      // After a fusion the value y is no longer written anywhere, so a second reader or a graph
      // output would be left without it.
      if (readers.size() != 1 || uses.is_output[static_cast<std::size_t>(y)]) break;
      const auto e_index = static_cast<std::size_t>(readers[0]);
      Step& e = p_.steps[e_index];
      // An equal shape rules out an elementwise step that broadcasts y to something larger, which
      // a post-op working in place on the primitive's output cannot do.
      if (dropped[e_index] || e.outputs.size() != 1 || value(e.outputs[0]).shape != value(y).shape ||
          value(e.outputs[0]).dtype != DType::f32)
        break;
      const TensorShape& ys = value(y).shape;
      // The primitive's own output dims (a matrix product's batches may be folded into rows).
      const memory::dims dst = prim.dst_md.dims();
      Fusable f;
      // A constant operand: a scalar, or one value per output channel (convolutions, axis 1) or
      // per column (matrix products, the last axis), else none of these.
      auto constant_kind = [&](int id, std::vector<float>& out, memory::desc& md) -> int {
        // Returns 0 for no match, 1 for a scalar (out holds the value, md is untouched) and 2 for
        // one value per channel or column (out and md are both set).
        const ValueInfo& c = value(id);
        if (!c.constant || c.dtype != DType::f32 || c.shape.dims.size() > ys.dims.size()) return 0;
        if (c.shape.elements() == 1) {
          out = c.constant->f;
          return 1;
        }
        // Shapes are aligned at the right, as in broadcasting. For a convolution output [1, 8, 5,
        // 5] and a constant [8, 1, 1], shift is 1, so the constant's axis 0 lands on axis 1 and
        // matches.
        const std::size_t shift = ys.dims.size() - c.shape.dims.size();
        const std::size_t axis = conv ? 1 : ys.dims.size() - 1;
        for (std::size_t d = 0; d < c.shape.dims.size(); ++d)
          if (c.shape.dims[d] != 1 && d + shift != axis) return 0;
        if (c.shape.elements() != ys.dims[axis]) return 0;
        out = c.constant->f;
        // The descriptor has the rank of the primitive's own output, with 1 on each broadcast
        // axis. With dst [6, 4] and four column values it is [1, 4], even when the graph's value
        // is [2, 3, 4].
        memory::dims dims(dst.size(), 1);
        dims[conv ? 1 : dst.size() - 1] = ys.dims[axis];
        md = memory::desc(dims, memory::data_type::f32,
                          to_dims(row_major_strides(TensorShape{{dims.begin(), dims.end()}})));
        return 2;
      };
      // Exactly one of the two inputs must be y; a step such as y * y has no other operand to hand
      // over.
      const bool two = e.inputs.size() == 2 && (e.inputs[0] == y) != (e.inputs[1] == y);
      const int other = two ? (e.inputs[0] == y ? e.inputs[1] : e.inputs[0]) : -1;
      // A binary post-op takes the primitive's result as its left operand, so y - c and y / c can
      // be fused, while c - y and c / y cannot.
      const bool y_first = two && e.inputs[0] == y;
      if (e.inputs.size() == 1 && e.inputs[0] == y) {
        f.kind = Fusable::Kind::eltwise;
        // A nonzero `value` selects the tanh approximation of Gelu, the same test the plain-loop
        // kernel makes.
        if (e.op == Op::gelu)
          f.algorithm = e.value != 0 ? dnnl::algorithm::eltwise_gelu_tanh : dnnl::algorithm::eltwise_gelu_erf;
        else if (e.op == Op::relu)
          f.algorithm = dnnl::algorithm::eltwise_relu;
        else if (e.op == Op::sigmoid)
          f.algorithm = dnnl::algorithm::eltwise_logistic;
        else if (e.op == Op::tanh)
          f.algorithm = dnnl::algorithm::eltwise_tanh;
        else
          f.kind = Fusable::Kind::none;
      } else if (two &&
                 (e.op == Op::add || e.op == Op::mul || ((e.op == Op::sub || e.op == Op::div) && y_first))) {
        std::vector<float> c;
        memory::desc md;
        const int kind = constant_kind(other, c, md);
        const ValueInfo& o = value(other);
        // The bias is added before any post-op runs, so it can stand in for this Add only while no
        // post-op has been attached. A later per-column Add on a matrix product goes on as a
        // binary post-op instead.
        if (kind == 2 && e.op == Op::add && prim.bias.empty() && prim.post_ops.len() == 0 && !prim.flag) {
          f.kind = Fusable::Kind::bias;
          f.constant = std::move(c);
        } else if (kind == 1 && (e.op == Op::add || e.op == Op::sub || e.op == Op::mul)) {
          f.kind = Fusable::Kind::eltwise;
          f.algorithm = dnnl::algorithm::eltwise_linear;
          // Subtracting 2.5 gives alpha 1 and beta -2.5; multiplying by 3 gives alpha 3 and beta
          // 0.
          f.alpha = e.op == Op::mul ? c[0] : 1.0f;
          f.beta = e.op == Op::add ? c[0] : e.op == Op::sub ? -c[0] : 0.0f;
        } else if (kind != 0) {
          // Reached by per-channel constants that did not become the bias, and by division by a
          // scalar. The scalar gets a descriptor with 1 on every axis, so it is broadcast over the
          // whole output.
          f.kind = Fusable::Kind::binary_const;
          f.constant = std::move(c);
          f.md = kind == 2 ? md
                           : memory::desc(memory::dims(dst.size(), 1), memory::data_type::f32,
                                          memory::dims(dst.size(), 1));
        } else if (!o.constant && o.dtype == DType::f32 && o.shape == ys &&
                   (o.input >= 0 || uses.producer[static_cast<std::size_t>(other)] < static_cast<int>(k))) {
          // A value of the run made before the primitive, of the output's own shape.
          f.kind = Fusable::Kind::binary_value;
          // The operand has to be ready when step k runs, not when the absorbed step would have
          // run, hence the producer test against k above.
          f.value = other;
          // The operand is described with the primitive's dims rather than its own. Both are
          // row-major with the same number of elements, so a [2, 3, 4] buffer can be read as [6,
          // 4] without a copy.
          f.md = memory::desc(dst, memory::data_type::f32,
                              to_dims(row_major_strides(TensorShape{{dst.begin(), dst.end()}})));
        }
        if (f.kind == Fusable::Kind::binary_const || f.kind == Fusable::Kind::binary_value)
          f.algorithm = e.op == Op::add   ? dnnl::algorithm::binary_add
                        : e.op == Op::sub ? dnnl::algorithm::binary_sub
                        : e.op == Op::mul ? dnnl::algorithm::binary_mul
                                          : dnnl::algorithm::binary_div;
      }
      // oneDNN's convolutions on plain layouts run through im2col and a matrix product, whose
      // activation and binary post-ops are far slower than the plain-loop kernels: they take the
      // bias only.
      if (f.kind == Fusable::Kind::none || (conv && f.kind != Fusable::Kind::bias)) break;
      switch (f.kind) {
        case Fusable::Kind::bias: {
          prim.bias = std::move(f.constant);
          memory::dims dims(dst.size(), 1);
          // A matrix product takes a bias of the output's rank with 1 on all but the last axis; a
          // convolution takes a flat list with one value per channel.
          dims[conv ? 1 : dst.size() - 1] = static_cast<memory::dim>(prim.bias.size());
          prim.bias_md =
              conv ? memory::desc({static_cast<memory::dim>(prim.bias.size())}, memory::data_type::f32,
                                  memory::dims{1})
                   : memory::desc(dims, memory::data_type::f32,
                                  to_dims(row_major_strides(TensorShape{{dims.begin(), dims.end()}})));
          break;
        }
        case Fusable::Kind::eltwise:
          // Post-ops run in the order they are appended, which is the order in which the chain was
          // absorbed.
          prim.post_ops.append_eltwise(1.0f, f.algorithm, f.alpha, f.beta);
          break;
        case Fusable::Kind::binary_const:
        case Fusable::Kind::binary_value: {
          Step::PostInput post;
          // Read before the append below, so it is the position the new post-op will take: with
          // one post-op attached already, index is 1.
          post.index = prim.post_ops.len();
          post.md = f.md;
          if (f.kind == Fusable::Kind::binary_const) {
            post.constant = std::move(f.constant);
          } else {
            // Taken before the push, so it is the place of the new input: a step with two inputs
            // gets 2 here.
            post.input = static_cast<int>(prim.inputs.size());
            prim.inputs.push_back(f.value);
            // The value is now read by the primitive; the loop below takes the absorbed step's own
            // entry away, so the number of readers stays right.
            uses.readers[static_cast<std::size_t>(f.value)].push_back(static_cast<int>(k));
          }
          prim.post_ops.append_binary(f.algorithm, f.md);
          prim.post_inputs.push_back(std::move(post));
          break;
        }
        case Fusable::Kind::none:
          break;
      }
      // The primitive now writes the elementwise step's output.
      dropped[e_index] = true;
      // One entry is erased for each input, matching the one entry per input that ValueUses made,
      // so the search finds an entry.
      for (int id : e.inputs) {
        if (id < 0) continue;
        auto& r = uses.readers[static_cast<std::size_t>(id)];
        r.erase(std::find(r.begin(), r.end(), static_cast<int>(e_index)));
      }
      prim.outputs[0] = e.outputs[0];
      // The value now exists from step k on, earlier than before, which lets a later primitive use
      // it as a binary operand.
      uses.producer[static_cast<std::size_t>(e.outputs[0])] = static_cast<int>(k);
      prim.kind += "+" + e.kind;
    }
  }
  // Compacting waits until here because the reader lists, the producers and the references into
  // p_.steps all depend on the steps staying in place.
  std::vector<Step> kept;
  for (std::size_t k = 0; k < p_.steps.size(); ++k)
    if (!dropped[k]) kept.push_back(std::move(p_.steps[k]));
  p_.steps = std::move(kept);
}

}  // namespace tamrix::graph

namespace tamrix::graph {

// GroupNormalization as exporters write it (a Reshape to [N, groups, rest], InstanceNormalization,
// a Reshape back, then the per-channel Mul and Add), with the activation after it (Gelu, or the
// GLU of a Split, Sigmoid and Mul), a per-channel scale and a residual sum, becomes one step that
// reads the input twice (its moments, then the output) and writes the result once.
void Planner::fuse_normalisations() {
  // Built afresh, since indices taken before an earlier compaction of the steps would no longer
  // match.
  ValueUses uses(p_);
  auto& readers = uses.readers;
  auto& producer = uses.producer;
  const auto& is_output = uses.is_output;
  auto value = [&](int id) -> const ValueInfo& { return p_.values[static_cast<std::size_t>(id)]; };
  std::vector<bool> dropped(p_.steps.size(), false);
  // The one step that reads `id`, when no other step and no graph output does.
  auto only_reader = [&](int id) -> Step* {
    const auto& r = readers[static_cast<std::size_t>(id)];
    if (r.size() != 1 || is_output[static_cast<std::size_t>(id)] || dropped[static_cast<std::size_t>(r[0])])
      return nullptr;
    // The pointer stays good because p_.steps is not resized until the end of this method.
    return &p_.steps[static_cast<std::size_t>(r[0])];
  };
  // One value per channel (axis 1 of `shape`), from a constant of that many values or a scalar.
  auto per_channel = [&](int id, const TensorShape& shape) -> std::optional<std::vector<float>> {
    const ValueInfo& c = value(id);
    if (!c.constant || c.dtype != DType::f32 || c.shape.dims.size() > shape.dims.size()) return std::nullopt;
    const std::int64_t channels = shape.dims[1];
    // A scalar is repeated for each channel, so callers can treat both forms alike.
    if (c.shape.elements() == 1)
      return std::vector<float>(static_cast<std::size_t>(channels), c.constant->f[0]);
    // Against [N, 4, L], a constant [4, 1] lands on axis 1 and is taken, while a plain [4] lands
    // on the last axis and is refused.
    const std::size_t shift = shape.dims.size() - c.shape.dims.size();
    for (std::size_t d = 0; d < c.shape.dims.size(); ++d)
      if (c.shape.dims[d] != 1 && d + shift != 1) return std::nullopt;
    if (c.shape.elements() != channels) return std::nullopt;
    return c.constant->f;
  };
  // The other input of a two-input step that reads `id` once.
  auto other_of = [](const Step& s, int id) {
    return s.inputs.size() == 2 && (s.inputs[0] == id) != (s.inputs[1] == id)
               ? (s.inputs[0] == id ? s.inputs[1] : s.inputs[0])
               : -1;
  };
  for (std::size_t k = 0; k < p_.steps.size(); ++k) {
    Step& norm = p_.steps[k];
    if (norm.op != Op::instance_norm || dropped[k] || norm.inputs.size() != 3 || norm.outputs.size() != 1)
      continue;
    // The search starts at the normalisation and looks back for the Reshape that made its input,
    // then forward along single readers.
    int pk = producer[static_cast<std::size_t>(norm.inputs[0])];
    if (pk < 0 || readers[static_cast<std::size_t>(norm.inputs[0])].size() != 1 ||
        is_output[static_cast<std::size_t>(norm.inputs[0])])
      continue;
    Step& before = p_.steps[static_cast<std::size_t>(pk)];
    if (before.op != Op::reshape || before.inputs.empty() || before.inputs[0] < 0) continue;
    const int source = before.inputs[0];
    const TensorShape& xs = value(source).shape;
    const TensorShape& grouped = value(norm.inputs[0]).shape;
    // With an input of [2, 8, 100] and a grouped shape of [2, 4, 200], each group holds two
    // channels. The channel count must divide evenly, or the groups would cut through a channel.
    if (xs.dims.size() < 3 || grouped.dims.size() != 3 || value(source).dtype != DType::f32 ||
        grouped.dims[0] != xs.dims[0] || xs.dims[1] % grouped.dims[1] != 0)
      continue;
    const std::int64_t channels = xs.dims[1], groups = grouped.dims[1], per_group = channels / groups;
    const ValueInfo& gs = value(norm.inputs[1]);
    const ValueInfo& gb = value(norm.inputs[2]);
    if (!gs.constant || !gb.constant || gs.dtype != DType::f32 || gb.dtype != DType::f32) continue;
    Step* after = only_reader(norm.outputs[0]);
    // The second Reshape must restore the source's exact shape, because the fused step works on
    // that shape throughout.
    if (!after || after->op != Op::reshape || value(after->outputs[0]).shape != xs) continue;
    std::vector<Step*> absorbed = {&before, &norm, after};
    std::vector<float> scale(static_cast<std::size_t>(channels)), bias(scale.size());
    for (std::int64_t c = 0; c < channels; ++c) {
      // Spreads one value per group over its channels: with two channels a group, channels 0 and 1
      // take entry 0, and channels 2 and 3 take entry 1.
      scale[static_cast<std::size_t>(c)] = gs.constant->f[static_cast<std::size_t>(c / per_group)];
      bias[static_cast<std::size_t>(c)] = gb.constant->f[static_cast<std::size_t>(c / per_group)];
    }
    int at = after->outputs[0];
    std::string kind = "GroupNorm";
    // The affine part: y * w + b.
    if (Step* m = only_reader(at); m && m->op == Op::mul)
      if (auto w = per_channel(other_of(*m, at), xs); w && value(m->outputs[0]).shape == xs) {
        // (x * s + b) * w equals x * (s * w) + b * w, so the bias is scaled as well. With s = 2, b
        // = 1, w = 3 and a following Add of 4, the merged pair is 6 and 7.
        for (std::size_t c = 0; c < scale.size(); ++c) scale[c] *= (*w)[c], bias[c] *= (*w)[c];
        absorbed.push_back(m);
        at = m->outputs[0];
        if (Step* a = only_reader(at); a && a->op == Op::add)
          if (auto b = per_channel(other_of(*a, at), xs); b && value(a->outputs[0]).shape == xs) {
            for (std::size_t c = 0; c < bias.size(); ++c) bias[c] += (*b)[c];
            absorbed.push_back(a);
            at = a->outputs[0];
          }
      }
    // Stored in the fused step as 0 for no activation, 1 for Gelu in its erf form and 2 for GLU.
    std::int64_t activation = 0;
    TensorShape out_shape = xs;
    if (Step* g = only_reader(at); g && g->op == Op::gelu && g->value == 0 && g->inputs.size() == 1) {
      activation = 1;
      absorbed.push_back(g);
      at = g->outputs[0];
      kind += "+Gelu";
    } else if (Step* split = only_reader(at); split && split->op == Op::split && split->axis == 1 &&
                                              split->outputs.size() == 2 && channels % 2 == 0 &&
                                              value(split->outputs[0]).shape.dims[1] == channels / 2) {
      Step* gate = only_reader(split->outputs[1]);
      Step* product = gate && gate->op == Op::sigmoid ? only_reader(gate->outputs[0]) : nullptr;
      // The untouched half must be read by the product alone, because no separate buffer for it is
      // written after the fusion.
      if (product && product->op == Op::mul && other_of(*product, gate->outputs[0]) == split->outputs[0] &&
          readers[static_cast<std::size_t>(split->outputs[0])].size() == 1 &&
          !is_output[static_cast<std::size_t>(split->outputs[0])]) {
        activation = 2;
        // GLU halves the channels, so the scale and the residual that follow are matched against
        // the smaller shape.
        out_shape.dims[1] = channels / 2;
        absorbed.insert(absorbed.end(), {split, gate, product});
        at = product->outputs[0];
        kind += "+GLU";
      }
    }
    // Kept apart from `scale` because it applies after the activation, where it cannot be merged
    // into the affine part.
    std::vector<float> channel_scale;
    int residual = -1;
    if (Step* m = only_reader(at); m && m->op == Op::mul)
      if (auto w = per_channel(other_of(*m, at), out_shape); w && value(m->outputs[0]).shape == out_shape) {
        channel_scale = std::move(*w);
        absorbed.push_back(m);
        at = m->outputs[0];
        kind += "+Mul";
      }
    if (Step* a = only_reader(at); a && a->op == Op::add) {
      int r = other_of(*a, at);
      if (r >= 0 && !value(r).constant && value(r).dtype == DType::f32 && value(r).shape == out_shape &&
          value(a->outputs[0]).shape == out_shape) {
        residual = r;
        absorbed.push_back(a);
        at = a->outputs[0];
        kind += "+Add";
      }
    }
    // The fused step takes the place of the last step it absorbs, where every value it reads is
    // ready.
    std::size_t last = 0;
    // The pointers go back to step indices by subtracting the start of the vector.
    for (Step* s : absorbed) last = std::max(last, static_cast<std::size_t>(s - p_.steps.data()));
    Step fused;
    fused.op = Op::norm_act;
    fused.kind = kind;
    fused.label = norm.label + " (fused " + kind + ")";
    fused.inputs = {source};
    // The residual, when there is one, is input 1; the source is always input 0.
    if (residual >= 0) fused.inputs.push_back(residual);
    fused.outputs = {at};
    // `axis` carries the number of groups here, and `value` the normalisation's epsilon.
    fused.axis = groups;
    fused.value = norm.value;
    fused.a = {activation};
    fused.weights = std::move(scale);
    fused.bias = std::move(bias);
    fused.channel_scale = std::move(channel_scale);
    for (Step* s : absorbed) dropped[static_cast<std::size_t>(s - p_.steps.data())] = true;
    // The last absorbed step's slot is reused, so its mark is cleared again. Everything needed
    // from the old steps has been copied into `fused` by now, since the assignment below
    // overwrites one of them.
    dropped[last] = false;
    p_.steps[last] = std::move(fused);
    // Later searches in this loop must see the fused step as a reader of its inputs and as the
    // producer of its output.
    for (int id : p_.steps[last].inputs)
      readers[static_cast<std::size_t>(id)].push_back(static_cast<int>(last));
    producer[static_cast<std::size_t>(at)] = static_cast<int>(last);
  }
  std::vector<Step> kept;
  for (std::size_t k = 0; k < p_.steps.size(); ++k)
    if (!dropped[k]) kept.push_back(std::move(p_.steps[k]));
  p_.steps = std::move(kept);
}

}  // namespace tamrix::graph
