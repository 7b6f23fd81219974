// The products: Conv and ConvTranspose, Gemm and MatMul on oneDNN primitives, and Einsum on a
// plain loop.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "graph/kernel_loops.hpp"
#include "graph/ops.hpp"
#include "graph/planner.hpp"

namespace tamrix::graph {

namespace {

using loops::Dims;

// ---- kernels

// Einsum over explicit letters: s.a holds, per operand and then the output, the letter ids of
// its axes separated by -1; s.b the size of each letter.
template <class T>
void run_einsum(const Step& s, const KernelArgs<T>& g) {
  // A planner-made example: "ij,jk->ik" gives s.a = 0 1 -1 1 2 -1 0 2 -1. Each -1 closes one term
  // and opens the next, so the closing -1 leaves an empty term behind.
  std::vector<Dims> terms(1);
  for (auto v : s.a) {
    if (v < 0)
      terms.emplace_back();
    else
      terms.back().push_back(v);
  }
  // Drops that empty term, which makes the output the last entry and every entry before it an
  // operand.
  terms.pop_back();
  const Dims& out_letters = terms.back();
  std::size_t letters = s.b.size();
  std::size_t operands = terms.size() - 1;
  // One stride per letter for each operand. A letter the operand lacks keeps stride 0, so its
  // offset stands still while that letter runs.
  std::vector<Dims> strides(operands, Dims(letters, 0));
  for (std::size_t t = 0; t < operands; ++t) {
    Dims own = row_major_strides(*g.in_shapes[t]);
    // Adding instead of assigning lets a letter occur twice in one operand: "ii" on a 3x3 input
    // gets stride 3 + 1 = 4 and reads offsets 0, 4 and 8, the diagonal.
    for (std::size_t k = 0; k < terms[t].size(); ++k)
      strides[t][static_cast<std::size_t>(terms[t][k])] += own[k];
  }
  // Output letters first, then the summed ones; the sum runs innermost.
  Dims order = out_letters;
  for (std::size_t l = 0; l < letters; ++l)
    if (std::find(out_letters.begin(), out_letters.end(), static_cast<std::int64_t>(l)) == out_letters.end())
      order.push_back(static_cast<std::int64_t>(l));
  std::int64_t out_count = g.out_shapes[0]->elements();
  // Stays 1 when no letter is summed, so the inner loop still runs once and the result is the
  // plain product.
  std::int64_t sum_count = 1;
  for (std::size_t k = out_letters.size(); k < order.size(); ++k)
    sum_count *= s.b[static_cast<std::size_t>(order[k])];
  // One counter serves both loops: its first digits are the output letters, the rest the summed
  // ones. After sum_count steps the summed digits have all wrapped to 0, so nothing resets them
  // between outputs.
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
      // Advances the summed digits like an odometer: the last one moves fastest, and one that
      // reaches its letter's size returns to 0 and carries to the left. The bound keeps the carry
      // out of the output digits.
      for (std::size_t k = order.size(); k-- > out_letters.size();) {
        if (++index[k] < s.b[static_cast<std::size_t>(order[k])]) break;
        index[k] = 0;
      }
    }
    g.out[0][o] = static_cast<T>(acc);
    // The same carry over the output digits, last letter fastest, which matches the row-major
    // order in which o counts the results.
    for (std::size_t k = out_letters.size(); k-- > 0;) {
      if (++index[k] < s.b[static_cast<std::size_t>(order[k])]) break;
      index[k] = 0;
    }
  }
}

// The primitives' weights (constant ones in the layout the runner's primitive chose), bias and,
// for Gemm, a C known only at run time.
void bind_weights(const PrimitiveRun& r, std::unordered_map<int, dnnl::memory>& args) {
  using dnnl::memory;
  const Step& s = r.step;
  // No stored weights means the second operand is computed during the run, so its buffer is bound
  // directly, in the layout of s.weights_md.
  if (s.weights.empty()) {
    args.emplace(DNNL_ARG_WEIGHTS,
                 memory(s.weights_md, r.plan.engine, r.pointers[static_cast<std::size_t>(s.inputs[1])]));
  } else {
    // A copy held by the runner goes before the step's own weights; both are read in the layout of
    // made.weights_md. The memory object only wraps the pointer, so the vector must stay alive and
    // unmoved until the primitive has run. The cast is there because oneDNN takes a non-const
    // handle even for data it reads.
    const auto& weights = r.own_weights.empty() ? s.weights : r.own_weights;
    args.emplace(DNNL_ARG_WEIGHTS,
                 memory(r.made.weights_md, r.plan.engine, const_cast<float*>(weights.data())));
  }
  // With s.flag set the bias is not bound here, because gemm_args writes C into the output
  // instead; binding it as well would add C twice.
  if (!s.bias.empty() && !s.flag)
    args.emplace(DNNL_ARG_BIAS, memory(s.bias_md, r.plan.engine, const_cast<float*>(s.bias.data())));
}

void gemm_args(const PrimitiveRun& r, std::unordered_map<int, dnnl::memory>& args) {
  const Step& s = r.step;
  const Plan::Impl& p = r.plan;
  // Weights are bound the same way as for the other products; only the handling of C is special to
  // Gemm.
  bind_weights(r, args);
  if (s.flag) {
    // beta * C broadcast into the output, which the primitive's sum adds to.
    const std::vector<float*>& pointers = r.pointers;
    float* y = r.y;
    const TensorShape& out = p.values[static_cast<std::size_t>(s.outputs[0])].shape;
    std::int64_t m = out.dims[0], n = out.dims[1];
    const float* c = s.bias.empty() ? pointers[static_cast<std::size_t>(s.inputs[s.c_input])] : s.bias.data();
    // A constant C was already multiplied by beta in plan_gemm, so it is scaled by 1 here. A
    // run-time C still needs beta, which the planner left in s.value.
    float scale = s.bias.empty() ? s.value : 1.0f;
    // A size of 1 pins that index to 0. With m = 2 and n = 3, a C of [3] has c_dims {1, 3} and
    // gives both rows c[0..2]; a C of [2, 1] has {2, 1} and fills row 1 with c[1].
    std::int64_t rows = s.c_dims[0], cols = s.c_dims[1];
    for (std::int64_t row = 0; row < m; ++row)
      for (std::int64_t k = 0; k < n; ++k)
        y[row * n + k] = scale * c[(rows == 1 ? 0 : row) * cols + (cols == 1 ? 0 : k)];
  }
}

// ---- planning

// Gemm: y = alpha * A' * B' + beta * C, with A' and B' A and B transposed when asked. A constant
// B is stored once, transposed and scaled by alpha; a constant C becomes the primitive's bias.
Result<void> plan_gemm(Planner& p) {
  const Node& node = p.node();
  Step& s = p.step;
  const ValueInfo& a = *p.x;
  auto b = p.required(1);
  if (!b) return Error(b.error());
  // Two different outcomes: an error in c stops the planning, while a null *c only means that C
  // was left out. Hence the later test of *c before it is used.
  auto c = p.input(2);
  if (!c) return Error(c.error());
  if (a.shape.dims.size() != 2 || (*b)->shape.dims.size() != 2)
    return p.fail("operands of rank other than 2");
  if (a.dtype != DType::f32 || (*b)->dtype != DType::f32) return p.fail("Gemm of non-float values");
  bool trans_a = p.attr_i("transA", 0) != 0, trans_b = p.attr_i("transB", 0) != 0;
  float alpha = p.attr_f("alpha", 1.0f), beta = p.attr_f("beta", 1.0f);
  // Sizes after transposition: A of [3, 4] with transA set counts as 4 x 3, so m = 4 and k = 3. B
  // is read the same way into kb and n.
  std::int64_t m = trans_a ? a.shape.dims[1] : a.shape.dims[0];
  std::int64_t k = trans_a ? a.shape.dims[0] : a.shape.dims[1];
  std::int64_t kb = trans_b ? (*b)->shape.dims[1] : (*b)->shape.dims[0];
  std::int64_t n = trans_b ? (*b)->shape.dims[0] : (*b)->shape.dims[1];
  if (k != kb) return p.fail(cat("cannot multiply ", to_string(a.shape), " by ", to_string((*b)->shape)));
  GemmSetup g;
  g.m = m;
  g.n = n;
  g.k = k;
  g.trans_a = trans_a;
  g.trans_b = trans_b;
  g.alpha = alpha;
  // A constant B is handed to build_gemm and does not become an input of the step. Otherwise it is
  // appended right after A, at the place s.inputs[1] where bind_weights looks for it.
  if ((*b)->constant) {
    g.b = (*b)->constant.get();
  } else {
    s.inputs.push_back(p.id_of(node.inputs[1]));
  }
  // A beta of 0 drops C entirely: it is neither checked, stored nor added to the step's inputs.
  if (*c && beta != 0.0f) {
    const TensorShape& cs = (*c)->shape;
    if (cs.dims.size() > 2) return p.fail("C of rank above 2");
    // C may be stretched to [m, n] but may not enlarge it. With m = 1, a C of [5, n] broadcasts to
    // [5, n], differs from the output shape and is refused.
    auto bc = broadcast(cs, TensorShape{{m, n}});
    if (!bc || bc->dims != Ints{m, n})
      return p.fail(cat("C of shape ", to_string(cs), " does not fit [", m, ", ", n, "]"));
    // Brings C to rows and columns for the index in gemm_args: [n] becomes {1, n} and a scalar {1,
    // 1}.
    g.c_dims = {cs.dims.size() == 2 ? cs.dims[0] : 1, cs.dims.empty() ? 1 : cs.dims.back()};
    if ((*c)->constant) {
      const Const& cc = *(*c)->constant;
      // Folds beta into the stored values, converting an integer C to float on the way.
      for (std::size_t e = 0; e < static_cast<std::size_t>(cc.shape.elements()); ++e)
        g.c.push_back(beta * (cc.dtype == DType::f32 ? cc.f[e] : static_cast<float>(cc.i[e])));
    } else {
      // A C known only at run time is added to the product by the runner.
      g.c_runtime = true;
      s.value = beta;
      // The place of C varies: 1 when B is constant and was not appended, 2 when B is an input
      // too. It must be taken before the push below.
      s.c_input = static_cast<int>(s.inputs.size());
      s.inputs.push_back(p.id_of(node.inputs[2]));
    }
  }
  p.shapes.push_back(TensorShape{{m, n}});
  auto built = build_gemm(s, p.engine(), g);
  if (!built) return Error(built.error());
  p.dtypes.push_back(DType::f32);
  return {};
}

Result<void> plan_conv(Planner& p) {
  Step& s = p.step;
  const ValueInfo& x = *p.x;
  auto w = p.required(1);
  if (!w) return Error(w.error());
  auto b = p.input(2);
  if (!b) return Error(b.error());
  // Unlike Gemm and MatMul, weights or bias computed during the run are refused, so
  // build_convolution can take their values directly.
  if (!(*w)->constant || (*b && !(*b)->constant)) return p.fail("weights must be constant");
  const Const& wc = *(*w)->constant;
  if (wc.dtype != DType::f32) return p.fail("weights must be 32-bit floats");
  std::size_t rank = x.shape.dims.size();
  // Batch and channel axes plus one to three spatial ones. The check also guarantees the two
  // leading weight dims that the kernel sizes skip.
  if (rank < 3 || rank > 5 || wc.shape.dims.size() != rank)
    return p.fail("input and weights of unusable ranks");
  std::size_t spatial = rank - 2;
  bool transposed = s.op == Op::conv_transpose;
  std::int64_t groups = p.attr_i("group", 1);
  Ints kernel(wc.shape.dims.begin() + 2, wc.shape.dims.end());
  Ints strides = p.attr_ints("strides").value_or(Ints(spatial, 1));
  Ints dilations = p.attr_ints("dilations").value_or(Ints(spatial, 1));
  // Holds all begin pads first, then all end pads, so axis k uses pads[k] and pads[k + spatial].
  Ints pads = p.attr_ints("pads").value_or(Ints(2 * spatial, 0));
  Ints out_pad = p.attr_ints("output_padding").value_or(Ints(spatial, 0));
  if (strides.size() != spatial || dilations.size() != spatial || pads.size() != 2 * spatial ||
      out_pad.size() != spatial)
    return p.fail("attributes of the wrong length");
  if (p.attr_ints("output_shape")) return p.fail("output_shape is not supported; give pads");
  for (std::size_t k = 0; k < spatial; ++k)
    if (strides[k] <= 0 || dilations[k] <= 0 || kernel[k] <= 0)
      return p.fail("strides, dilations and kernel must be positive");
  std::string auto_pad = p.attr_s("auto_pad");
  std::int64_t in_channels = x.shape.dims[1];
  // The weight layouts differ: Conv has [out, in / groups, ...], ConvTranspose [in, out / groups,
  // ...].
  std::int64_t out_channels = transposed ? wc.shape.dims[1] * groups : wc.shape.dims[0];
  // The test for groups <= 0 comes first so that the remainders after it never divide by zero.
  if (groups <= 0 || in_channels % groups != 0 || out_channels % groups != 0 ||
      (transposed ? wc.shape.dims[0] != in_channels : wc.shape.dims[1] * groups != in_channels))
    return p.fail(cat("weights ", to_string(wc.shape), " do not fit input ", to_string(x.shape)));
  TensorShape y{{x.shape.dims[0], out_channels}};
  for (std::size_t k = 0; k < spatial; ++k) {
    std::int64_t in = x.shape.dims[k + 2];
    // Reach of the dilated kernel: 3 taps at dilation 2 cover 5 input places.
    std::int64_t span = (kernel[k] - 1) * dilations[k] + 1;
    if (auto_pad == "VALID") {
      pads[k] = pads[k + spatial] = 0;
    } else if (!transposed && (auto_pad == "SAME_UPPER" || auto_pad == "SAME_LOWER")) {
      // SAME sets the output to in / stride rounded up and derives the padding from it. For in =
      // 4, stride 2 and span 3: out = 2, total = 2 + 3 - 4 = 1. SAME_UPPER puts the odd one at the
      // end (0, 1), SAME_LOWER at the beginning (1, 0). A transposed convolution falls through to
      // the refusal below.
      std::int64_t out = (in + strides[k] - 1) / strides[k];
      std::int64_t total = std::max<std::int64_t>(0, (out - 1) * strides[k] + span - in);
      pads[k] = auto_pad == "SAME_UPPER" ? total / 2 : total - total / 2;
      pads[k + spatial] = total - pads[k];
    } else if (!auto_pad.empty() && auto_pad != "NOTSET") {
      return p.fail("auto_pad " + auto_pad + " is not supported");
    }
    // Transposed example: in = 3, stride 2, span 3, pads 1 and 1, output padding 1 give 4 + 1 + 3
    // - 2 = 6. This must come before the end pad is reduced below, or the output padding would
    // count twice.
    std::int64_t out = transposed ? strides[k] * (in - 1) + out_pad[k] + span - pads[k] - pads[k + spatial]
                                  : (in + pads[k] + pads[k + spatial] - span) / strides[k] + 1;
    if (out <= 0) return p.fail(cat("output of size ", out, " along axis ", k + 2));
    y.dims.push_back(out);
    // oneDNN's transposed convolution takes output padding as less padding at the end.
    if (transposed) pads[k + spatial] -= out_pad[k];
  }
  // build_convolution gets these settings only through the step, so they have to be stored before
  // the call; s.axis carries the group count.
  s.a = strides;
  s.b = dilations;
  s.c = pads;
  s.axis = groups;
  p.shapes.push_back(y);
  auto built = build_convolution(s, p.engine(), x.shape, wc, *b ? (*b)->constant.get() : nullptr, y);
  if (!built) return Error(built.error());
  p.dtypes.push_back(DType::f32);
  return {};
}

Result<void> plan_matmul(Planner& p) {
  const Node& node = p.node();
  Step& s = p.step;
  ValueInfo* const* x = &p.x;
  const TensorShape& xs = p.x->shape;
  auto y = p.required(1);
  if (!y) return Error(y.error());
  // B is listed as an input even when it is constant; bind_weights reads it from there only if the
  // step holds no weights.
  s.inputs.push_back(p.id_of(node.inputs[1]));
  TensorShape a = xs, b = (*y)->shape;
  if (a.dims.empty() || b.dims.empty()) return p.fail("scalar operands");
  bool a_vector = a.dims.size() == 1, b_vector = b.dims.size() == 1;
  // A vector A becomes one row and a vector B one column. The added axis exists only for the
  // product and is left out of the output shape again below.
  if (a_vector) a.dims.insert(a.dims.begin(), 1);
  if (b_vector) b.dims.push_back(1);
  std::size_t r = std::max(a.dims.size(), b.dims.size());
  while (a.dims.size() < r) a.dims.insert(a.dims.begin(), 1);
  while (b.dims.size() < r) b.dims.insert(b.dims.begin(), 1);
  if (a.dims[r - 1] != b.dims[r - 2])
    return p.fail(cat("cannot multiply ", to_string(xs), " by ", to_string((*y)->shape)));
  // full is the shape the primitive sees, out the one the graph sees. For A [4] and B [2, 4, 5],
  // full is [2, 1, 5] and out is [2, 5].
  TensorShape full{Ints(r)};
  for (std::size_t k = 0; k + 2 < r; ++k) {
    if (a.dims[k] != b.dims[k] && a.dims[k] != 1 && b.dims[k] != 1)
      return p.fail("batch dims do not broadcast");
    full.dims[k] = std::max(a.dims[k], b.dims[k]);
  }
  full.dims[r - 2] = a.dims[r - 2];
  full.dims[r - 1] = b.dims[r - 1];
  TensorShape out;
  for (std::size_t k = 0; k + 2 < r; ++k) out.dims.push_back(full.dims[k]);
  if (!a_vector) out.dims.push_back(full.dims[r - 2]);
  if (!b_vector) out.dims.push_back(full.dims[r - 1]);
  if ((*x)->dtype != DType::f32 || (*y)->dtype != DType::f32) return p.fail("MatMul of non-float values");
  // One B for every batch of A: A's batches are rows of one product (the same floats in the
  // same order), which runs as one large product instead of many thin ones.
  bool b_shared = true;
  for (std::size_t k = 0; k + 2 < r; ++k) b_shared = b_shared && b.dims[k] == 1;
  // For A [8, 10, 64] and B [64, 32] the product runs as [80, 64] by [64, 32] into [80, 32]. out
  // was fixed before this and stays [8, 10, 32]. At rank 2 there is nothing to merge.
  if (b_shared && r > 2) {
    std::int64_t rows = a.elements() / a.dims[r - 1];
    a = TensorShape{{rows, a.dims[r - 1]}};
    b = TensorShape{{b.dims[r - 2], b.dims[r - 1]}};
    full = TensorShape{{rows, b.dims[1]}};
  }
  // Null tells build_matmul that the values of B are not known at planning.
  const std::vector<float>* b_values =
      (*y)->constant && (*y)->constant->dtype == DType::f32 ? &(*y)->constant->f : nullptr;
  auto built = build_matmul(s, p.engine(), a, b, full, b_values);
  if (!built) return Error(built.error());
  return p.output(out, DType::f32);
}

Result<void> plan_einsum(Planner& p) {
  const Node& node = p.node();
  Step& s = p.step;
  const DType xt = p.x->dtype;
  std::string eq;
  for (char ch : p.attr_s("equation"))
    if (ch != ' ') eq += ch;
  auto arrow = eq.find("->");
  if (arrow == std::string::npos || eq.find('.') != std::string::npos)
    return p.fail("only explicit equations without ellipsis are supported");
  std::vector<std::string> terms;
  std::string lhs = eq.substr(0, arrow);
  std::size_t from = 0;
  // Splits the left side at its commas. After the last comma find returns npos, and substr then
  // takes the rest of the string; that last term is stored before the loop ends.
  while (true) {
    auto comma = lhs.find(',', from);
    terms.push_back(lhs.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  terms.push_back(eq.substr(arrow + 2));
  if (terms.size() - 1 != node.inputs.size()) return p.fail("equation and inputs disagree");
  std::unordered_map<char, std::int64_t> letter_id;
  for (std::size_t t = 0; t + 1 < terms.size(); ++t) {
    auto v = p.required(t);
    if (!v) return Error(v.error());
    // The first operand is already among the step's inputs, so only the later ones are appended.
    if (t > 0) s.inputs.push_back(p.id_of(node.inputs[t]));
    const TensorShape& vs = (*v)->shape;
    if (terms[t].size() != vs.dims.size()) return p.fail("equation term and input rank disagree");
    for (std::size_t k = 0; k < terms[t].size(); ++k) {
      char ch = terms[t][k];
      // Ids follow the order of first appearance, and s.b grows only for a fresh letter, so
      // s.b[id] is that letter's size. "ij,jk->ik" on [2, 3] and [3, 4] gives s.b = {2, 3, 4}.
      // Sizes must match exactly: a 1 is not stretched.
      auto [it, fresh] = letter_id.emplace(ch, static_cast<std::int64_t>(letter_id.size()));
      if (fresh)
        s.b.push_back(vs.dims[k]);
      else if (s.b[static_cast<std::size_t>(it->second)] != vs.dims[k])
        return p.fail("a letter of two sizes");
      s.a.push_back(it->second);
    }
    s.a.push_back(-1);
  }
  TensorShape out;
  for (char ch : terms.back()) {
    // A letter's size is known only from the operands, so an output letter found in none of them
    // has no extent and is refused.
    auto it = letter_id.find(ch);
    if (it == letter_id.end()) return p.fail("output letter not in any input");
    s.a.push_back(it->second);
    out.dims.push_back(s.b[static_cast<std::size_t>(it->second)]);
  }
  // run_einsum expects a -1 after the output as well, since it always discards its last term.
  s.a.push_back(-1);
  return p.output(out, xt);
}

}  // namespace

void add_linear_ops(OpTable& table) {
  // The primitive kinds have no reference kernel: they are never folded, and run on oneDNN.
  table.add({"Conv", Op::conv, plan_conv}, {.primitive_args = bind_weights});
  // Shares plan_conv with Conv; the planner tells the two apart by s.op.
  table.add({"ConvTranspose", Op::conv_transpose, plan_conv}, {.primitive_args = bind_weights});
  table.add({"Gemm", Op::gemm, plan_gemm}, {.primitive_args = gemm_args});
  table.add({"MatMul", Op::matmul, plan_matmul}, {.primitive_args = bind_weights});
  table.add({"Einsum", Op::einsum, plan_einsum}, {run_einsum<float>, run_einsum<std::int64_t>});
}

}  // namespace tamrix::graph
