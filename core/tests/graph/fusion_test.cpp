// Chains of ops that the planner runs as one step: attention written as exporters write it, and
// GroupNormalization written out with the GLU, scale and residual after it. Each graph is built
// node by node, run on one thread and on several, and checked against the same maths worked out
// here in 64-bit arithmetic; the step times tell that the chain did run as one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

#include "graph/graph.hpp"

namespace tamrix::graph {
namespace {

using Ints = std::vector<std::int64_t>;

// A graph written node by node.
class GraphBuilder {
 public:
  GraphBuilder() {
    // Opset 17 shapes the graphs below: Split takes its sizes as an input there, and
    // GroupNormalization is not yet an operator of its own, so it has to be spelled out.
    model_.set_ir_version(8);
    auto* opset = model_.add_opset_import();
    opset->set_domain("");
    opset->set_version(17);
    model_.mutable_graph()->set_name("chain");
  }
  // Declares the element type but no shape; the shapes go to make_plan, in the order in which the
  // inputs were added.
  void input(const std::string& name) {
    auto* in = model_.mutable_graph()->add_input();
    in->set_name(name);
    in->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
  }
  void output(const std::string& name) { model_.mutable_graph()->add_output()->set_name(name); }
  // Empty dims make a scalar with one value. Otherwise the product of dims must equal the number
  // of values, which is not checked here.
  void floats(const std::string& name, const Ints& dims, const std::vector<float>& values) {
    auto* t = model_.mutable_graph()->add_initializer();
    t->set_name(name);
    for (auto d : dims) t->add_dims(d);
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (float v : values) t->add_float_data(v);
  }
  // A one-dimensional INT64 tensor, the form in which Reshape takes its target shape and Split its
  // sizes.
  void ints(const std::string& name, const Ints& values) {
    auto* t = model_.mutable_graph()->add_initializer();
    t->set_name(name);
    t->add_dims(static_cast<std::int64_t>(values.size()));
    t->set_data_type(onnx::TensorProto::INT64);
    for (auto v : values) t->add_int64_data(v);
  }
  // ONNX wants nodes sorted so that a value is produced before it is used; nothing here sorts
  // them, so the calls must come in that order. The node count in the name keeps names distinct,
  // as in Transpose1. The node is returned so that attr can add to it.
  onnx::NodeProto& node(const std::string& op, const std::vector<std::string>& in,
                        const std::vector<std::string>& out) {
    auto* n = model_.mutable_graph()->add_node();
    n->set_op_type(op);
    n->set_name(op + std::to_string(model_.graph().node_size()));
    for (const auto& i : in) n->add_input(i);
    for (const auto& o : out) n->add_output(o);
    return *n;
  }
  // The declared type has to match the field that is filled: INTS for a list such as perm, INT in
  // the overload below for a single number such as axis.
  static void attr(onnx::NodeProto& n, const std::string& name, const Ints& values) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (auto v : values) a->add_ints(v);
  }
  static void attr(onnx::NodeProto& n, const std::string& name, std::int64_t value) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INT);
    a->set_i(value);
  }
  Model decoded() const {
    std::string bytes = model_.SerializeAsString();
    // Going through serialized bytes makes decode_model part of the test. ASSERT macros return
    // void and cannot be used in a function with a result, hence EXPECT.
    auto model = decode_model(std::as_bytes(std::span(bytes.data(), bytes.size())), nullptr);
    EXPECT_TRUE(model) << model.error();
    return *model;
  }

 private:
  onnx::ModelProto model_;
};

// A fixed seed repeats the values from run to run, but normal_distribution may differ between
// standard libraries, so expected results are computed in the tests and not stored.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = normal(random);
  return v;
}

// Length of the error divided by the length of want. It runs over want.size(), so got must be at
// least that long, and want must not be all zeros.
double relative_l2(std::span<const float> got, const std::vector<double>& want) {
  double diff = 0, norm = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    diff += (got[i] - want[i]) * (got[i] - want[i]);
    norm += want[i] * want[i];
  }
  return std::sqrt(diff / norm);
}

// Runs once with timing on and lists the kind of each timed step. The output of that run is
// dropped; callers run again, untimed, for the values they compare.
std::vector<std::string> kinds_of(Runner& runner, std::span<const std::span<const float>> inputs) {
  runner.time_steps(true);
  auto out = runner.run(inputs);
  EXPECT_TRUE(out) << out.error();
  std::vector<std::string> kinds;
  for (const auto& t : runner.step_times()) kinds.push_back(t.kind);
  runner.time_steps(false);
  return kinds;
}

// softmax(Q K' / 2.5) V over two heads, Q, K and V given as [length, heads, dim] and the result
// transposed back to [lq, heads, dv]: the query rows come in blocks with a shorter last one.
TEST(Fusion, AttentionReadsThroughTransposesAndScalesInBlocksOfRows) {
  const std::int64_t lq = 100, lk = 2000, heads = 2, d = 8, dv = 6;
  GraphBuilder g;
  for (const char* name : {"q", "k", "v"}) g.input(name);
  g.floats("scale", {}, {2.5f});
  // Brings the heads to the front: [100, 2, 8] becomes [2, 100, 8].
  GraphBuilder::attr(g.node("Transpose", {"q"}, {"qt"}), "perm", Ints{1, 0, 2});
  // Dividing Q before the product scales the scores just as dividing them afterwards would.
  g.node("Div", {"qt", "scale"}, {"qs"});
  // Moves the heads forward and transposes K in one go: [2000, 2, 8] becomes [2, 8, 2000], so the
  // scores are [2, 100, 2000].
  GraphBuilder::attr(g.node("Transpose", {"k"}, {"kt"}), "perm", Ints{1, 2, 0});
  GraphBuilder::attr(g.node("Transpose", {"v"}, {"vt"}), "perm", Ints{1, 0, 2});
  g.node("MatMul", {"qs", "kt"}, {"scores"});
  // The last axis runs over the 2000 keys, so the weights of one query row add up to 1.
  GraphBuilder::attr(g.node("Softmax", {"scores"}, {"weights"}), "axis", std::int64_t{-1});
  g.node("MatMul", {"weights", "vt"}, {"heads"});
  GraphBuilder::attr(g.node("Transpose", {"heads"}, {"out"}), "perm", Ints{1, 0, 2});
  g.output("out");
  auto plan = make_plan(
      g.decoded(), {TensorShape{{lq, heads, d}}, TensorShape{{lk, heads, d}}, TensorShape{{lk, heads, dv}}});
  ASSERT_TRUE(plan) << plan.error();
  const auto q = noise(static_cast<std::size_t>(lq * heads * d), 1);
  const auto k = noise(static_cast<std::size_t>(lk * heads * d), 2);
  const auto v = noise(static_cast<std::size_t>(lk * heads * dv), 3);
  // Laid out like the graph's output, [lq, heads, dv], so the index is (i * heads + h) * dv + c.
  std::vector<double> want(static_cast<std::size_t>(lq * heads * dv));
  std::vector<double> scores(static_cast<std::size_t>(lk));
  for (std::int64_t h = 0; h < heads; ++h)
    for (std::int64_t i = 0; i < lq; ++i) {
      double top = -1e300, total = 0;
      for (std::int64_t j = 0; j < lk; ++j) {
        double s = 0;
        for (std::int64_t c = 0; c < d; ++c)
          s += double(q[static_cast<std::size_t>((i * heads + h) * d + c)]) / 2.5 *
               double(k[static_cast<std::size_t>((j * heads + h) * d + c)]);
        scores[static_cast<std::size_t>(j)] = s;
        top = std::max(top, s);
      }
      // Replaces each score by its unnormalised weight while adding up the total. Subtracting the
      // largest score first keeps exp at 1 or below, so it cannot overflow; the shift cancels in
      // sum / total.
      for (auto& s : scores) total += (s = std::exp(s - top));
      for (std::int64_t c = 0; c < dv; ++c) {
        double sum = 0;
        for (std::int64_t j = 0; j < lk; ++j)
          sum += scores[static_cast<std::size_t>(j)] *
                 double(v[static_cast<std::size_t>((j * heads + h) * dv + c)]);
        want[static_cast<std::size_t>((i * heads + h) * dv + c)] = sum / total;
      }
    }
  const std::vector<std::span<const float>> inputs = {q, k, v};
  for (int threads : {1, 3}) {
    Runner runner(*plan, threads);
    auto kinds = kinds_of(runner, inputs);
    // One entry for all eight nodes; a chain left partly unfused would list further steps.
    EXPECT_EQ(kinds, std::vector<std::string>{"Attention"}) << threads << " threads";
    auto out = runner.run(inputs);
    ASSERT_TRUE(out) << out.error();
    // A tolerance and not equal bytes, because the step's float output is compared with 64-bit
    // maths.
    EXPECT_LE(relative_l2((*out)[0], want), 1e-6) << threads << " threads";
  }
}

// GroupNormalization of 4 groups over 8 channels as exporters write it, then the GLU of its two
// channel halves, a per-channel scale and a residual: once with many samples (whole samples per
// thread) and once with one long one (its moments and output cut into pieces).
TEST(Fusion, GroupNormWithGluScaleAndResidualRunsAsOneStep) {
  for (std::int64_t samples : {6, 1}) {
    const std::int64_t channels = 8, groups = 4, length = samples > 1 ? 50 : 100000;
    SCOPED_TRACE(samples);
    GraphBuilder g;
    g.input("x");
    g.input("residual");
    // The -1 lets Reshape work out the rest: 2 channels of 50 samples give 100 values per group,
    // or 200000 for the long input.
    g.ints("grouped", {samples, groups, -1});
    g.ints("back", {samples, channels, length});
    // A scale of 1 and bias of 0 per group leave InstanceNormalization without effect of its own
    // beyond normalising; the real scale and bias, w and b, are per channel and follow later.
    g.floats("ones", {groups}, std::vector<float>(static_cast<std::size_t>(groups), 1.0f));
    g.floats("zeros", {groups}, std::vector<float>(static_cast<std::size_t>(groups), 0.0f));
    std::vector<float> w, b, s;
    for (std::int64_t c = 0; c < channels; ++c)
      w.push_back(0.5f + 0.1f * float(c)), b.push_back(0.2f * float(c) - 0.5f);
    for (std::int64_t c = 0; c < channels / 2; ++c) s.push_back(0.1f * float(c + 1));
    // The trailing 1 lets one value per channel broadcast along the length.
    g.floats("w", {channels, 1}, w);
    g.floats("b", {channels, 1}, b);
    g.floats("s", {channels / 2, 1}, s);
    g.node("Reshape", {"x", "grouped"}, {"xg"});
    g.node("InstanceNormalization", {"xg", "ones", "zeros"}, {"ng"});
    g.node("Reshape", {"ng", "back"}, {"n"});
    g.node("Mul", {"n", "w"}, {"nw"});
    g.node("Add", {"nw", "b"}, {"nb"});
    g.ints("halves", {channels / 2, channels / 2});
    // Axis 1 holds the channels: 0 to 3 become the signal, 4 to 7 the gate.
    GraphBuilder::attr(g.node("Split", {"nb", "halves"}, {"first", "second"}), "axis", std::int64_t{1});
    g.node("Sigmoid", {"second"}, {"gate"});
    g.node("Mul", {"first", "gate"}, {"glu"});
    // The constant comes first here but second in the Mul with w, so the fused step has to be
    // recognised with either operand order.
    g.node("Mul", {"s", "glu"}, {"scaled"});
    g.node("Add", {"residual", "scaled"}, {"out"});
    g.output("out");
    auto plan = make_plan(g.decoded(), {TensorShape{{samples, channels, length}},
                                        TensorShape{{samples, channels / 2, length}}});
    ASSERT_TRUE(plan) << plan.error();
    auto x = noise(static_cast<std::size_t>(samples * channels * length), 4);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 3.0f + 2.0f * x[i];  // moments far from 0 and 1
    const auto r = noise(static_cast<std::size_t>(samples * channels / 2 * length), 5);
    std::vector<double> want(r.size());
    const std::int64_t per_group = channels / groups * length;
    for (std::int64_t n = 0; n < samples; ++n) {
      std::vector<double> mean(static_cast<std::size_t>(groups)), inv(mean.size());
      for (std::int64_t q = 0; q < groups; ++q) {
        // The channels of a group are adjacent in memory, so a group is one contiguous run of
        // per_group values.
        const float* xq = x.data() + (n * groups + q) * per_group;
        double sum = 0, squares = 0;
        for (std::int64_t i = 0; i < per_group; ++i) sum += xq[i];
        const double m = sum / double(per_group);
        for (std::int64_t i = 0; i < per_group; ++i) squares += (xq[i] - m) * (xq[i] - m);
        mean[static_cast<std::size_t>(q)] = m;
        // The variance divides by the full count, not by one less, and 1e-5 is added under the
        // root: the default epsilon of InstanceNormalization, which the node above leaves unset.
        inv[static_cast<std::size_t>(q)] = 1.0 / std::sqrt(squares / double(per_group) + 1e-5);
      }
      // Normalised, scaled and shifted value of channel c at time t. With two channels per group,
      // channel 5 uses the moments of group 2.
      const auto normal = [&](std::int64_t c, std::int64_t t) {
        const auto q = static_cast<std::size_t>(c / (channels / groups));
        return (x[static_cast<std::size_t>((n * channels + c) * length + t)] - mean[q]) * inv[q] *
                   w[static_cast<std::size_t>(c)] +
               b[static_cast<std::size_t>(c)];
      };
      for (std::int64_t c = 0; c < channels / 2; ++c)
        for (std::int64_t t = 0; t < length; ++t) {
          const auto at = static_cast<std::size_t>((n * channels / 2 + c) * length + t);
          // Channel c is gated by the sigmoid of channel c + 4, written as a division by 1 +
          // exp(-gate), then scaled by s and added to the residual.
          want[at] = r[at] + s[static_cast<std::size_t>(c)] * normal(c, t) /
                                 (1.0 + std::exp(-normal(c + channels / 2, t)));
        }
    }
    const std::vector<std::span<const float>> inputs = {x, r};
    for (int threads : {1, 4}) {
      Runner runner(*plan, threads);
      // All ten nodes, from the first Reshape to the last Add, have to appear as this single kind.
      EXPECT_EQ(kinds_of(runner, inputs), std::vector<std::string>{"GroupNorm+GLU+Mul+Add"})
          << threads << " threads";
      auto out = runner.run(inputs);
      ASSERT_TRUE(out) << out.error();
      EXPECT_LE(relative_l2((*out)[0], want), 1e-6) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace tamrix::graph
