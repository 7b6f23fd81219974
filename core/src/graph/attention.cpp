// Attention as one step: the chain MatMul(Q, K) -> (scale) -> Softmax -> MatMul(., V) that
// exporters write for scaled dot-product attention becomes a step that works through blocks of
// query rows, keeping each block's scores in the scratchpad (the whole [lq, lk] score matrix of a
// long sequence is hundreds of megabytes, written once and read three times). Q, K and V are read
// where they lie: the transposes, slices, reshapes and scalar scales before the products become
// strides, offsets and scales, and a transpose of the result becomes the output's strides.
#include <algorithm>
#include <cmath>

#include "graph/ops.hpp"
#include "graph/planner.hpp"

namespace tamrix::graph {

namespace {

using dnnl::memory;
using Ints = std::vector<std::int64_t>;

std::size_t aligned(std::size_t bytes) { return (bytes + 63) / 64 * 64; }

// A strided view of a value's buffer.
struct View {
  int value = -1;
  std::int64_t offset = 0;
  Ints dims, strides;
  float scale = 1;
};

// The view's strides after a row-major reshape to `to`, when the values can be read in place.
bool reshape_view(View& v, const Ints& to) {
  Ints od, os;
  for (std::size_t k = 0; k < v.dims.size(); ++k)
    if (v.dims[k] != 1) od.push_back(v.dims[k]), os.push_back(v.strides[k]);
  Ints nd, where;  // the new dims that are not 1, and their places in `to`
  for (std::size_t k = 0; k < to.size(); ++k)
    if (to[k] != 1) nd.push_back(to[k]), where.push_back(static_cast<std::int64_t>(k));
  Ints ns(nd.size(), 0);
  std::size_t oi = 0, ni = 0;
  while (oi < od.size() && ni < nd.size()) {
    std::size_t oj = oi + 1, nj = ni + 1;
    std::int64_t op = od[oi], np = nd[ni];
    while (op != np) {
      if (np < op) {
        if (nj >= nd.size()) return false;
        np *= nd[nj++];
      } else {
        if (oj >= od.size()) return false;
        op *= od[oj++];
      }
    }
    for (std::size_t k = oi; k + 1 < oj; ++k)
      if (os[k] != od[k + 1] * os[k + 1]) return false;
    ns[nj - 1] = os[oj - 1];
    for (std::size_t k = nj - 1; k > ni; --k) ns[k - 1] = ns[k] * nd[k];
    oi = oj;
    ni = nj;
  }
  if (oi != od.size() || ni != nd.size()) return false;
  v.dims = to;
  v.strides.assign(to.size(), 0);
  for (std::size_t k = 0; k < nd.size(); ++k) v.strides[static_cast<std::size_t>(where[k])] = ns[k];
  return true;
}

}  // namespace

std::int64_t AttentionPlan::batches() const {
  std::int64_t n = 1;
  for (auto dim : batch) n *= dim;
  return n;
}

std::size_t AttentionPlan::packed_bytes() const {
  return static_cast<std::size_t>(batches()) * (aligned(k_packed.get_size()) + aligned(v_packed.get_size()));
}

std::size_t AttentionPlan::thread_bytes() const {
  // Packing and both products run on the same per-thread scratchpad, one after another.
  std::size_t scratch = std::max(pack_k_scratch.get_size(), pack_v_scratch.get_size());
  for (std::size_t t = 0; t < 2; ++t)
    scratch = std::max({scratch, scores_scratch[t].get_size(), out_scratch[t].get_size()});
  return aligned(static_cast<std::size_t>(block * lk) * sizeof(float)) + aligned(scratch);
}

namespace {

// Makes the plan's primitives; false (and nothing made) when oneDNN cannot run these views.
bool make_attention_primitives(AttentionPlan& a, const dnnl::engine& engine) {
  try {
    const auto f32 = memory::data_type::f32;
    dnnl::primitive_attr base;
    base.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    a.k_md = memory::desc({a.d, a.lk}, f32, {a.k[0], a.k[1]});
    a.v_md = memory::desc({a.lk, a.dv}, f32, {a.v[0], a.v[1]});
    const std::int64_t rows[2] = {std::min(a.block, a.lq), a.lq % a.block};
    for (std::size_t t = 0; t < 2; ++t) {
      if (rows[t] == 0 || (t == 1 && a.lq <= a.block)) continue;
      a.q_md[t] = memory::desc({rows[t], a.d}, f32, {a.q[0], a.q[1]});
      a.s_md[t] = memory::desc({rows[t], a.lk}, f32, {a.lk, 1});
      a.o_md[t] = memory::desc({rows[t], a.dv}, f32, {a.o[0], a.o[1]});
      // The scales are the softmax's (the products' output scales are not applied alike by every
      // oneDNN implementation).
      const dnnl::primitive_attr& scores_attr = base;
      const dnnl::primitive_attr& out_attr = base;
      // The whole block picks the packed layouts; the last block reads the same ones.
      memory::desc k_in = t == 0 ? memory::desc({a.d, a.lk}, f32, memory::format_tag::any) : a.k_packed;
      memory::desc v_in = t == 0 ? memory::desc({a.lk, a.dv}, f32, memory::format_tag::any) : a.v_packed;
      dnnl::matmul::primitive_desc scores(dnnl::matmul::desc(a.q_md[t], k_in, a.s_md[t]), scores_attr,
                                          engine);
      dnnl::matmul::primitive_desc out(dnnl::matmul::desc(a.s_md[t], v_in, a.o_md[t]), out_attr, engine);
      if (t == 0) {
        a.k_packed = scores.weights_desc();
        a.v_packed = out.weights_desc();
        a.implementation = scores.impl_info_str();
      } else if (scores.weights_desc() != a.k_packed || out.weights_desc() != a.v_packed) {
        return false;
      }
      a.scores[t] = std::make_shared<dnnl::matmul>(scores);
      a.out[t] = std::make_shared<dnnl::matmul>(out);
      a.scores_scratch[t] = scores.scratchpad_desc();
      a.out_scratch[t] = out.scratchpad_desc();
    }
    dnnl::reorder::primitive_desc pack_k(engine, a.k_md, engine, a.k_packed, base);
    dnnl::reorder::primitive_desc pack_v(engine, a.v_md, engine, a.v_packed, base);
    a.pack_k_scratch = pack_k.scratchpad_desc();
    a.pack_v_scratch = pack_v.scratchpad_desc();
    a.pack_k = std::make_shared<dnnl::reorder>(pack_k);
    a.pack_v = std::make_shared<dnnl::reorder>(pack_v);
    return true;
  } catch (const dnnl::error&) {
    return false;
  }
}

}  // namespace

void Planner::fuse_attention() {
  ValueUses uses(p_);
  auto& readers = uses.readers;
  auto& producer = uses.producer;
  const auto& is_output = uses.is_output;
  auto value = [&](int id) -> const ValueInfo& { return p_.values[static_cast<std::size_t>(id)]; };
  // The step that makes `id` when `id` is read by that one step only, is no graph output, and
  // the step is of kind `op`.
  auto only_made_by = [&](int id, Op op) -> Step* {
    if (id < 0 || readers[static_cast<std::size_t>(id)].size() != 1 ||
        is_output[static_cast<std::size_t>(id)])
      return nullptr;
    int k = producer[static_cast<std::size_t>(id)];
    if (k < 0) return nullptr;
    Step& s = p_.steps[static_cast<std::size_t>(k)];
    return s.op == op && s.outputs.size() == 1 ? &s : nullptr;
  };
  auto scalar_of = [&](int id) -> std::optional<float> {
    const ValueInfo& v = value(id);
    if (!v.constant || v.dtype != DType::f32 || v.shape.elements() != 1) return std::nullopt;
    return v.constant->f[0];
  };
  // A step that multiplies a value by a scalar constant (or divides it by one): its factor and
  // the place of the value among its inputs.
  auto scaling = [&](const Step& s) -> std::optional<std::pair<float, std::size_t>> {
    if ((s.op != Op::mul && s.op != Op::div) || s.inputs.size() != 2) return std::nullopt;
    std::size_t c = s.op == Op::mul && scalar_of(s.inputs[0]) ? 0 : 1;
    auto factor = scalar_of(s.inputs[c]);
    if (!factor || *factor == 0 || s.inputs[1 - c] < 0 ||
        value(s.inputs[1 - c]).shape != value(s.outputs[0]).shape)
      return std::nullopt;
    return std::pair{s.op == Op::div ? 1.0f / *factor : *factor, 1 - c};
  };
  // Where the values of `id` lie: back through the steps that only move or scale them, then
  // forward from their source as strides, an offset and a scale.
  auto trace = [&](int id) {
    std::vector<const Step*> chain;
    int at = id;
    while (true) {
      int k = producer[static_cast<std::size_t>(at)];
      if (k < 0) break;
      const Step& s = p_.steps[static_cast<std::size_t>(k)];
      if (s.outputs.size() != 1 || s.inputs.empty() || s.inputs[0] < 0) break;
      int from = s.inputs[0];
      if (auto sc = scaling(s)) {
        from = s.inputs[sc->second];
      } else if (!(s.op == Op::transpose || s.op == Op::reshape || s.op == Op::identity ||
                   (s.op == Op::slice && s.inputs.size() == 1))) {
        break;
      }
      if (value(from).dtype != DType::f32) break;
      chain.push_back(&s);
      at = from;
    }
    auto start_at = [&](int from) {
      View v;
      v.value = from;
      v.dims = value(from).shape.dims;
      v.strides = row_major_strides(value(from).shape);
      return v;
    };
    View v = start_at(at);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Step& s = **it;
      const Ints& out = value(s.outputs[0]).shape.dims;
      if (s.op == Op::transpose) {
        Ints dims, strides;
        for (auto a : s.a) {
          dims.push_back(v.dims[static_cast<std::size_t>(a)]);
          strides.push_back(v.strides[static_cast<std::size_t>(a)]);
        }
        v.dims = std::move(dims);
        v.strides = std::move(strides);
      } else if (s.op == Op::slice) {
        for (std::size_t k = 0; k < v.dims.size(); ++k) {
          v.offset += s.a[k] * v.strides[k];
          v.strides[k] *= s.b[k];
        }
        v.dims = out;
      } else if (auto sc = scaling(s)) {
        v.scale *= sc->first;
      } else if (!reshape_view(v, out)) {
        // Not readable in place: the steps up to this one run, and the view starts at its output.
        v = start_at(s.outputs[0]);
      }
    }
    return v;
  };

  std::vector<bool> dropped(p_.steps.size(), false);
  for (std::size_t k = 0; k < p_.steps.size(); ++k) {
    Step& second = p_.steps[k];
    if (second.op != Op::matmul || second.inputs.size() != 2 || second.outputs.size() != 1) continue;
    Step* softmax = only_made_by(second.inputs[0], Op::softmax);
    if (!softmax || softmax->inputs.size() != 1) continue;
    const TensorShape& scores_shape = value(softmax->outputs[0]).shape;
    const std::size_t rank = scores_shape.dims.size();
    if (rank < 3 || static_cast<std::size_t>(softmax->axis) != rank - 1) continue;
    float scale = 1;
    int scores_id = softmax->inputs[0];
    for (Op op : {Op::mul, Op::div}) {
      Step* scaled = only_made_by(scores_id, op);
      auto sc = scaled ? scaling(*scaled) : std::nullopt;
      if (!sc) continue;
      scale = sc->first;
      scores_id = scaled->inputs[sc->second];
      break;
    }
    Step* first = only_made_by(scores_id, Op::matmul);
    if (!first || first->inputs.size() != 2) continue;
    const TensorShape& qs = value(first->inputs[0]).shape;
    const TensorShape& ks = value(first->inputs[1]).shape;
    const TensorShape& vs = value(second.inputs[1]).shape;
    const TensorShape& os = value(second.outputs[0]).shape;
    if (qs.dims.size() != rank || ks.dims.size() != rank || vs.dims.size() != rank ||
        os.dims.size() != rank || value(scores_id).shape != scores_shape)
      continue;
    bool same_batch = true;
    for (std::size_t d = 0; d + 2 < rank; ++d)
      same_batch =
          same_batch && qs.dims[d] == ks.dims[d] && qs.dims[d] == vs.dims[d] && qs.dims[d] == os.dims[d];
    if (!same_batch) continue;
    const View q = trace(first->inputs[0]);
    const View kv = trace(first->inputs[1]);
    const View v = trace(second.inputs[1]);
    // The output where the result lies, or through a transpose read by nothing else.
    View o;
    o.value = second.outputs[0];
    o.dims = os.dims;
    o.strides = row_major_strides(os);
    int moved = -1;
    const auto& out_readers = readers[static_cast<std::size_t>(second.outputs[0])];
    if (out_readers.size() == 1 && !is_output[static_cast<std::size_t>(second.outputs[0])]) {
      const Step& t = p_.steps[static_cast<std::size_t>(out_readers[0])];
      if (t.op == Op::transpose && t.outputs.size() == 1) {
        Ints out_strides = row_major_strides(value(t.outputs[0]).shape);
        for (std::size_t d = 0; d < rank; ++d) o.strides[static_cast<std::size_t>(t.a[d])] = out_strides[d];
        o.value = t.outputs[0];
        moved = out_readers[0];
      }
    }
    auto plan = std::make_shared<AttentionPlan>();
    AttentionPlan& a = *plan;
    a.batch.assign(qs.dims.begin(), qs.dims.end() - 2);
    const View* views[4] = {&q, &kv, &v, &o};
    for (std::size_t n = 0; n < 4; ++n) {
      a.offset[n] = views[n]->offset;
      a.batch_strides[n].assign(views[n]->strides.begin(), views[n]->strides.end() - 2);
    }
    a.lq = qs.dims[rank - 2];
    a.d = qs.dims[rank - 1];
    a.lk = ks.dims[rank - 1];
    a.dv = vs.dims[rank - 1];
    a.q = {q.strides[rank - 2], q.strides[rank - 1]};
    a.k = {kv.strides[rank - 2], kv.strides[rank - 1]};
    a.v = {v.strides[rank - 2], v.strides[rank - 1]};
    a.o = {o.strides[rank - 2], o.strides[rank - 1]};
    a.score_scale = scale * q.scale * kv.scale;
    a.out_scale = v.scale;
    // Blocks of query rows whose scores fill about half a megabyte.
    a.block = std::clamp<std::int64_t>((131072 / std::max<std::int64_t>(a.lk, 1)) / 16 * 16, 16, 512);
    a.block = std::min(a.block, a.lq);
    if (!make_attention_primitives(a, p_.engine)) continue;
    second.op = Op::attention;
    second.kind = "Attention";
    second.label += " (fused attention)";
    second.inputs = {q.value, kv.value, v.value};
    second.outputs = {o.value};
    second.implementation = a.implementation;
    second.attention = std::move(plan);
    second.make = nullptr;
    second.weights.clear();
    if (moved >= 0) dropped[static_cast<std::size_t>(moved)] = true;
  }
  std::vector<Step> kept;
  for (std::size_t k = 0; k < p_.steps.size(); ++k)
    if (!dropped[k]) kept.push_back(std::move(p_.steps[k]));
  p_.steps = std::move(kept);
  drop_unread_steps();
}

void Planner::drop_unread_steps() {
  std::vector<bool> needed(p_.values.size(), false);
  for (int id : p_.output_values) needed[static_cast<std::size_t>(id)] = true;
  std::vector<bool> live(p_.steps.size(), false);
  for (std::size_t k = p_.steps.size(); k-- > 0;) {
    const Step& s = p_.steps[k];
    for (int id : s.outputs) live[k] = live[k] || (id >= 0 && needed[static_cast<std::size_t>(id)]);
    if (!live[k]) continue;
    for (int id : s.inputs)
      if (id >= 0) needed[static_cast<std::size_t>(id)] = true;
  }
  std::vector<Step> kept;
  for (std::size_t k = 0; k < p_.steps.size(); ++k)
    if (live[k]) kept.push_back(std::move(p_.steps[k]));
  p_.steps = std::move(kept);
}

namespace {

// The reference kernel: every score in 64-bit arithmetic, row by row.
template <class T>
void run_attention(const Step& s, const KernelArgs<T>& g) {
  const AttentionPlan& a = *s.attention;
  std::vector<double> scores(static_cast<std::size_t>(a.lk));
  const std::int64_t batches = a.batches();
  for (std::int64_t b = 0; b < batches; ++b) {
    std::array<std::int64_t, 4> at = a.offset;
    std::int64_t rest = b;
    for (std::size_t d = a.batch.size(); d-- > 0;) {
      std::int64_t i = rest % a.batch[d];
      rest /= a.batch[d];
      for (std::size_t n = 0; n < 4; ++n) at[n] += i * a.batch_strides[n][d];
    }
    const T* q = g.in[0] + at[0];
    const T* k = g.in[1] + at[1];
    const T* v = g.in[2] + at[2];
    T* o = g.out[0] + at[3];
    for (std::int64_t i = 0; i < a.lq; ++i) {
      double top = -INFINITY;
      for (std::int64_t j = 0; j < a.lk; ++j) {
        double sum = 0;
        for (std::int64_t c = 0; c < a.d; ++c)
          sum += static_cast<double>(q[i * a.q[0] + c * a.q[1]]) *
                 static_cast<double>(k[c * a.k[0] + j * a.k[1]]);
        scores[static_cast<std::size_t>(j)] = sum * static_cast<double>(a.score_scale);
        top = std::max(top, scores[static_cast<std::size_t>(j)]);
      }
      double total = 0;
      for (auto& e : scores) total += (e = std::exp(e - top));
      for (std::int64_t c = 0; c < a.dv; ++c) {
        double sum = 0;
        for (std::int64_t j = 0; j < a.lk; ++j)
          sum += scores[static_cast<std::size_t>(j)] * static_cast<double>(v[j * a.v[0] + c * a.v[1]]);
        o[i * a.o[0] + c * a.o[1]] = static_cast<T>(sum / total * static_cast<double>(a.out_scale));
      }
    }
  }
}

}  // namespace

void add_attention_ops(OpTable& table, const FastKernelSet& fast) {
  table.add_kernels(Op::attention, {run_attention<float>, run_attention<std::int64_t>, fast.attention});
}

}  // namespace tamrix::graph
