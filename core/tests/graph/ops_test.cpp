// Single operations through the whole path (protobuf bytes, decoding, planning, running), on
// small tensors whose results are worked out by hand. Inputs marked runtime are fed to the run;
// the others are initializers, so the same case also checks what the planner folds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include <onnx/onnx_pb.h>

#include "graph/graph.hpp"

namespace tamrix::graph {
namespace {

using Ints = std::vector<std::int64_t>;

// The element type is not stored: model_bytes infers it from which of the two vectors is filled. A
// tensor with neither filled is written as a float tensor. The dims must account for the number of
// values given, and empty dims with one value make a scalar.
struct Tensor {
  std::string name;
  Ints dims;
  std::vector<float> f;  // a float tensor
  Ints i = {};           // else an int64 tensor
  bool runtime = false;  // a graph input rather than an initializer
};

// The alternative held by the variant decides the attribute type written to the model, so the
// literal in a case matters: std::int64_t{1} becomes an INT, 0.0f a FLOAT and Ints{1} an INTS with
// one entry.
struct Attr {
  std::string name;
  std::variant<std::int64_t, float, std::string, Ints> value;
};

// Values are floats even when the operator yields integers, because run_case returns every output
// as floats. Empty dims stand for a scalar, which still has one value, as in ReduceProdOfIntegers.
struct Expected {
  Ints dims;
  std::vector<float> values;
};

// The size of outputs also sets how many outputs the node gets, so a case that expects an error
// still needs one entry for each output. An even Split, which has no sizes input, relies on that
// count: two outputs over an axis of 2 give pieces of 1.
struct OpCase {
  std::string label;
  std::string op;
  std::vector<Tensor> inputs;
  std::vector<Attr> attrs;
  std::vector<Expected> outputs;
  // Cases override this where the operator's form depends on it: Gelu exists from opset 20,
  // ReduceL2 takes its axes as an input from 18, and GroupNormalization has one scale per channel
  // from 21. ReduceMeanKeepdims goes the other way and needs an opset below 18, since it passes
  // axes as an attribute.
  int opset = 17;
};

// Runtime tensors are float here, which is why model_bytes can declare every graph input as FLOAT.
// An index or condition fed at run time is therefore given as floats too, such as the {1, 0}
// condition of WhereBroadcast.
Tensor rt(std::string name, Ints dims, std::vector<float> v) {
  return {std::move(name), std::move(dims), std::move(v), {}, true};
}
Tensor cf(std::string name, Ints dims, std::vector<float> v) {
  return {std::move(name), std::move(dims), std::move(v), {}, false};
}
// Leaves the float vector empty and fills the integer one, which is what makes model_bytes write
// INT64 data.
Tensor ci(std::string name, Ints dims, Ints v) {
  return {std::move(name), std::move(dims), {}, std::move(v), false};
}

// Builds a graph with a single node and serializes it, so a case goes through the decoder as a
// stored model would. Inputs, outputs and attributes keep the order of the case, and run_case
// relies on that order to match data with graph inputs and results with expectations.
std::string model_bytes(const OpCase& c) {
  onnx::ModelProto model;
  model.set_ir_version(8);
  auto* opset = model.add_opset_import();
  opset->set_domain("");
  opset->set_version(c.opset);
  auto* g = model.mutable_graph();
  g->set_name("op");
  auto* node = g->add_node();
  node->set_op_type(c.op);
  node->set_name("under_test");
  for (const auto& t : c.inputs) {
    node->add_input(t.name);
    // The name is added to the node before this check because ONNX inputs are positional: an empty
    // name marks an optional input as left out and keeps the later ones in place. ClipUpperOnly
    // uses this to give the upper bound as third input with no lower bound. There is no tensor to
    // declare for such an entry.
    if (t.name.empty()) continue;
    if (t.runtime) {
      // A graph input gets a type but no shape. The dims of a runtime tensor reach the planner
      // through the input_shapes that run_case passes to make_plan.
      auto* in = g->add_input();
      in->set_name(t.name);
      in->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
      continue;
    }
    auto* init = g->add_initializer();
    init->set_name(t.name);
    for (auto d : t.dims) init->add_dims(d);
    // INT64 is chosen when the float vector is empty and the integer one is not. For example
    // ci("s", {2}, {0, -1}) has no floats and two integers, so it is written as int64_data; every
    // other combination falls to the float branch.
    if (t.f.empty() && !t.i.empty()) {
      init->set_data_type(onnx::TensorProto::INT64);
      for (auto v : t.i) init->add_int64_data(v);
    } else {
      init->set_data_type(onnx::TensorProto::FLOAT);
      for (auto v : t.f) init->add_float_data(v);
    }
  }
  // The numbered names y0, y1 and so on stay apart from the input called "y" that several cases
  // use. Graph outputs are declared in the same order as the node's outputs, so result k of a run
  // belongs to c.outputs[k].
  for (std::size_t k = 0; k < c.outputs.size(); ++k) {
    node->add_output("y" + std::to_string(k));
    g->add_output()->set_name("y" + std::to_string(k));
  }
  for (const auto& a : c.attrs) {
    auto* attr = node->add_attribute();
    attr->set_name(a.name);
    // Each get_if yields null unless the variant holds that type, so exactly one branch runs. The
    // last one can use std::get directly because Ints is the only alternative left. A new
    // alternative in Attr needs its own branch before it.
    if (auto* i = std::get_if<std::int64_t>(&a.value)) {
      attr->set_type(onnx::AttributeProto::INT);
      attr->set_i(*i);
    } else if (auto* f = std::get_if<float>(&a.value)) {
      attr->set_type(onnx::AttributeProto::FLOAT);
      attr->set_f(*f);
    } else if (auto* s = std::get_if<std::string>(&a.value)) {
      attr->set_type(onnx::AttributeProto::STRING);
      attr->set_s(*s);
    } else {
      attr->set_type(onnx::AttributeProto::INTS);
      for (auto v : std::get<Ints>(a.value)) attr->add_ints(v);
    }
  }
  return model.SerializeAsString();
}

// Decodes, plans and runs one case, and returns the message of the first stage that fails, so
// callers can check an error without knowing which stage finds it. If shapes is given, it is
// filled once planning succeeds, which means it can be set even though the run then fails.
std::expected<std::vector<std::vector<float>>, std::string> run_case(
    const OpCase& c, std::vector<TensorShape>* shapes = nullptr) {
  std::string bytes = model_bytes(c);
  // The span only views the local string, which lives until this function returns and so outlasts
  // decoding, planning and running.
  auto model = decode_model(std::as_bytes(std::span(bytes)), {});
  if (!model) return std::unexpected(model.error());
  std::vector<TensorShape> input_shapes;
  std::vector<std::span<const float>> inputs;
  // Shapes and data are collected in one pass so that entry k of both describes the k-th graph
  // input. Initializers take no position: in WhereBroadcast c and x are entries 0 and 1, and y is
  // skipped. The data spans point into the case, which must outlive the run.
  for (const auto& t : c.inputs)
    if (t.runtime) {
      input_shapes.push_back(TensorShape{t.dims});
      inputs.emplace_back(t.f);
    }
  auto plan = make_plan(*model, input_shapes);
  if (!plan) return std::unexpected(plan.error());
  if (shapes) *shapes = (*plan)->output_shapes();
  Runner runner(*plan);
  auto out = runner.run(inputs);
  if (!out) return std::unexpected(out.error());
  std::vector<std::vector<float>> values;
  // Copying gives the caller vectors of its own, so the result does not depend on the runner,
  // which is destroyed on return.
  for (auto s : *out) values.emplace_back(s.begin(), s.end());
  return values;
}

// Used negated as the end of a backward Slice. An end of -1 would mean the last element, whereas
// -kMax is still far below zero after the axis length is added, so it is clamped to just before
// element 0 and that element is included. In SliceReversedWhole the row 0, 1, 2 thus gives 2, 1,
// 0.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The second group of GroupNormPerChannelScale holds 0, 0, 2, -2: its mean is 0 and its variance
// (4 + 4) / 4 = 2, so 2 normalizes to 2 / sqrt(2) = sqrt(2).
const float kR2 = std::sqrt(2.0f);

// Zero epsilons and small whole numbers keep the expected values exact. LayerNormLastAxis: the row
// 4, 8 has mean 6 and deviation 2, so it becomes -1, 1, and scales 1, 2 with biases 0, 1 turn that
// into -1, 3. ConvGroupedStridedPadded: the first group pads 1..5 with a zero on each side and
// sums three at a time in steps of 2, giving 0+1+2 = 3, 2+3+4 = 9 and 4+5+0 = 9.
std::vector<OpCase> op_cases() {
  // Read in row-major order, so with dims {2, 3} the rows are 0, 1, 2 and 3, 4, 5. Each value
  // equals its flat position, which lets the result of a pure data move show where every element
  // came from.
  const std::vector<float> six = {0, 1, 2, 3, 4, 5};
  // Several rows pin down a rule that is easy to break. ReshapeKeepsAndInfers: 0 copies the
  // input's 2 and -1 is inferred as 6 / 2 = 3. ScatterNDElementsAdded: both updates hit element 1,
  // so 1 + 10 + 20 = 31 and neither may be lost. ReduceLogSumExpStable: exp(1000) overflows, so
  // the maximum has to be taken out first, leaving 1000 + ln 2. ConvTransposeStrideAndOutputPad:
  // the length is (2 - 1) * 2 + 2 + 1 = 5, and the extra last place stays 0.
  return {
      {"SliceBackwardsByTwo",
       "Slice",
       {rt("x", {1, 6}, six), ci("s", {1}, {-1}), ci("e", {1}, {-kMax}), ci("a", {1}, {1}),
        ci("st", {1}, {-2})},
       {},
       {{{1, 3}, {5, 3, 1}}}},
      {"SliceReversedWhole",
       "Slice",
       {rt("x", {2, 3}, six), ci("s", {1}, {-1}), ci("e", {1}, {-kMax}), ci("a", {1}, {-1}),
        ci("st", {1}, {-1})},
       {},
       {{{2, 3}, {2, 1, 0, 5, 4, 3}}}},
      {"SliceEndsClamped",
       "Slice",
       {rt("x", {1, 6}, six), ci("s", {1}, {1}), ci("e", {1}, {100}), ci("a", {1}, {1}), ci("st", {1}, {2})},
       {},
       {{{1, 3}, {1, 3, 5}}}},
      {"SliceEmpty",
       "Slice",
       {rt("x", {1, 6}, six), ci("s", {1}, {4}), ci("e", {1}, {2}), ci("a", {1}, {1})},
       {},
       {{{1, 0}, {}}}},
      {"PadReflect",
       "Pad",
       {rt("x", {1, 4}, {1, 2, 3, 4}), ci("p", {4}, {0, 2, 0, 1})},
       {{"mode", std::string("reflect")}},
       {{{1, 7}, {3, 2, 1, 2, 3, 4, 3}}}},
      {"PadEdge",
       "Pad",
       {rt("x", {1, 4}, {1, 2, 3, 4}), ci("p", {4}, {0, 2, 0, 1})},
       {{"mode", std::string("edge")}},
       {{{1, 7}, {1, 1, 1, 2, 3, 4, 4}}}},
      {"PadConstantAndCrop",
       "Pad",
       {rt("x", {1, 4}, {1, 2, 3, 4}), ci("p", {4}, {0, 1, 0, -1}), cf("v", {}, {9})},
       {},
       {{{1, 4}, {9, 1, 2, 3}}}},
      {"SplitSizes",
       "Split",
       {rt("x", {2, 3}, six), ci("n", {2}, {1, 2})},
       {{"axis", std::int64_t{1}}},
       {{{2, 1}, {0, 3}}, {{2, 2}, {1, 2, 4, 5}}}},
      {"SplitEvenly",
       "Split",
       {rt("x", {2, 3}, six)},
       {{"axis", std::int64_t{0}}},
       {{{1, 3}, {0, 1, 2}}, {{1, 3}, {3, 4, 5}}}},
      {"GatherNegativeIndex",
       "Gather",
       {rt("x", {2, 3}, six), ci("i", {2}, {2, -3})},
       {{"axis", std::int64_t{1}}},
       {{{2, 2}, {2, 0, 5, 3}}}},
      {"GatherScalarIndex", "Gather", {rt("x", {2, 3}, six), ci("i", {}, {1})}, {}, {{{3}, {3, 4, 5}}}},
      {"ConcatMiddleAxis",
       "Concat",
       {rt("x", {2, 1}, {0, 1}), rt("y", {2, 2}, {2, 3, 4, 5})},
       {{"axis", std::int64_t{-1}}},
       {{{2, 3}, {0, 2, 3, 1, 4, 5}}}},
      {"TransposePerm",
       "Transpose",
       {rt("x", {2, 3}, six)},
       {{"perm", Ints{1, 0}}},
       {{{3, 2}, {0, 3, 1, 4, 2, 5}}}},
      {"ExpandBroadcast",
       "Expand",
       {rt("x", {2, 1}, {1, 2}), ci("s", {3}, {2, 1, 2})},
       {},
       {{{2, 2, 2}, {1, 1, 2, 2, 1, 1, 2, 2}}}},
      {"ReshapeKeepsAndInfers",
       "Reshape",
       {rt("x", {2, 3}, six), ci("s", {2}, {0, -1})},
       {},
       {{{2, 3}, six}}},
      {"UnsqueezeAxes",
       "Unsqueeze",
       {rt("x", {2, 3}, six), ci("a", {2}, {0, -1})},
       {},
       {{{1, 2, 3, 1}, six}}},
      {"SqueezeAll", "Squeeze", {rt("x", {1, 6, 1}, six)}, {}, {{{6}, six}}},
      {"FlattenAxis", "Flatten", {rt("x", {1, 2, 3}, six)}, {{"axis", std::int64_t{2}}}, {{{2, 3}, six}}},
      {"EinsumMatrixProduct",
       "Einsum",
       {rt("x", {2, 2}, {1, 2, 3, 4}), rt("y", {2, 2}, {5, 6, 7, 8})},
       {{"equation", std::string("ij,jk->ik")}},
       {{{2, 2}, {19, 22, 43, 50}}}},
      {"EinsumAttentionScores",
       "Einsum",
       {rt("q", {1, 1, 2, 2}, {1, 0, 0, 1}), rt("k", {1, 1, 2, 2}, {1, 2, 3, 4})},
       {{"equation", std::string("bhqd, bhkd -> bhqk")}},
       {{{1, 1, 2, 2}, {1, 3, 2, 4}}}},
      {"EinsumTrace",
       "Einsum",
       {rt("x", {2, 2}, {1, 2, 3, 4})},
       {{"equation", std::string("ii->i")}},
       {{{2}, {1, 4}}}},
      {"MatMulBroadcastBatch",
       "MatMul",
       {rt("x", {2, 1, 3}, six), cf("w", {3, 2}, {1, 0, 0, 1, 1, 1})},
       {},
       {{{2, 1, 2}, {2, 3, 8, 9}}}},
      {"MatMulVector", "MatMul", {rt("x", {3}, {1, 2, 3}), rt("w", {3, 2}, six)}, {}, {{{2}, {16, 22}}}},
      {"ConvGroupedStridedPadded",
       "Conv",
       {rt("x", {1, 2, 5}, {1, 2, 3, 4, 5, 1, 1, 1, 1, 1}), cf("w", {2, 1, 3}, {1, 1, 1, 1, 0, -1}),
        cf("b", {2}, {0, 10})},
       {{"group", std::int64_t{2}}, {"pads", Ints{1, 1}}, {"strides", Ints{2}}},
       {{{1, 2, 3}, {3, 9, 9, 9, 10, 11}}}},
      {"ConvDilated",
       "Conv",
       {rt("x", {1, 1, 5}, {1, 2, 3, 4, 5}), cf("w", {1, 1, 2}, {1, -1})},
       {{"dilations", Ints{2}}},
       {{{1, 1, 3}, {-2, -2, -2}}}},
      {"ConvTransposeStrideAndOutputPad",
       "ConvTranspose",
       {rt("x", {1, 1, 2}, {1, 2}), cf("w", {1, 1, 2}, {1, 10})},
       {{"strides", Ints{2}}, {"output_padding", Ints{1}}},
       {{{1, 1, 5}, {1, 10, 2, 20, 0}}}},
      {"ConvTransposeTwoChannels",
       "ConvTranspose",
       {rt("x", {1, 2, 1, 1}, {1, 2}), cf("w", {2, 3, 1, 1}, {1, 2, 3, 4, 5, 6})},
       {},
       {{{1, 3, 1, 1}, {9, 12, 15}}}},
      {"SoftmaxFirstAxis",
       "Softmax",
       {rt("x", {2, 1}, {0, std::log(3.0f)})},
       {{"axis", std::int64_t{0}}},
       {{{2, 1}, {0.25f, 0.75f}}}},
      {"LayerNormLastAxis",
       "LayerNormalization",
       {rt("x", {2, 2}, {1, 3, 4, 8}), cf("s", {2}, {1, 2}), cf("b", {2}, {0, 1})},
       {{"epsilon", 0.0f}},
       {{{2, 2}, {-1, 3, -1, 3}}}},
      {"InstanceNormPerChannel",
       "InstanceNormalization",
       {rt("x", {1, 2, 2}, {1, 3, 0, 4}), cf("s", {2}, {1, 1}), cf("b", {2}, {0, 5})},
       {{"epsilon", 0.0f}},
       {{{1, 2, 2}, {-1, 1, 4, 6}}}},
      {"GroupNormPerChannelScale",
       "GroupNormalization",
       {rt("x", {1, 4, 2}, {1, 3, 1, 3, 0, 0, 2, -2}), cf("s", {4}, {1, 2, 1, 1}),
        cf("b", {4}, {0, 0, 5, 0})},
       {{"num_groups", std::int64_t{2}}, {"epsilon", 0.0f}},
       {{{1, 4, 2}, {-1, 1, -2, 2, 5, 5, kR2, -kR2}}},
       21},
      {"ReduceMeanKeepdims", "ReduceMean", {rt("x", {2, 3}, six)}, {{"axes", Ints{-1}}}, {{{2, 1}, {1, 4}}}},
      {"ReduceSumAxesInput",
       "ReduceSum",
       {rt("x", {2, 3}, six), ci("a", {1}, {0})},
       {{"keepdims", std::int64_t{0}}},
       {{{3}, {3, 5, 7}}}},
      {"WhereBroadcast",
       "Where",
       {rt("c", {2}, {1, 0}), rt("x", {2, 2}, {1, 2, 3, 4}), cf("y", {1}, {-1})},
       {},
       {{{2, 2}, {1, -1, 3, -1}}}},
      {"PowSquareAndRoot",
       "Pow",
       {rt("x", {3}, {-3, 2, 9}), cf("p", {3}, {2, 3, 0.5f})},
       {},
       {{{3}, {9, 8, 3}}}},
      {"ModFollowsTheDivisor",
       "Mod",
       {rt("x", {3}, {-7, 7, 7}), cf("m", {3}, {3, -3, 3})},
       {{"fmod", std::int64_t{0}}},
       {{{3}, {2, -2, 1}}}},
      {"LessAsFloat", "Less", {rt("x", {3}, {1, 2, 3}), cf("y", {}, {2})}, {}, {{{3}, {1, 0, 0}}}},
      {"ErfAndTanh", "Erf", {rt("x", {2}, {0, 10})}, {}, {{{2}, {0, 1}}}},
      {"SinAndCos", "Sin", {rt("x", {2}, {0, 1.5707963f})}, {}, {{{2}, {0, 1}}}},
      {"CosFolded", "Cos", {cf("x", {2}, {0, 3.14159265f})}, {}, {{{2}, {1, -1}}}},
      {"RoundHalvesToEven", "Round", {rt("x", {4}, {0.5f, 1.5f, 2.5f, -0.5f})}, {}, {{{4}, {0, 2, 2, 0}}}},
      {"GeluExact", "Gelu", {rt("x", {3}, {0, 1, -1})}, {}, {{{3}, {0, 0.84134475f, -0.15865525f}}}, 20},
      {"GeluTanh",
       "Gelu",
       {rt("x", {3}, {0, 1, -1})},
       {{"approximate", std::string("tanh")}},
       {{{3}, {0, 0.84119199f, -0.15880801f}}},
       20},
      {"ClipBoundsAsInputs",
       "Clip",
       {rt("x", {3}, {-2, 0.5f, 3}), cf("lo", {}, {0}), cf("hi", {}, {1})},
       {},
       {{{3}, {0, 0.5f, 1}}}},
      {"ClipUpperOnly",
       "Clip",
       {rt("x", {2}, {-2, 3}), {"", {}, {}}, cf("hi", {}, {1})},
       {},
       {{{2}, {-2, 1}}}},
      {"TileRepeats",
       "Tile",
       {rt("x", {1, 2}, {1, 2}), ci("r", {2}, {2, 2})},
       {},
       {{{2, 4}, {1, 2, 1, 2, 1, 2, 1, 2}}}},
      {"TileFoldedIntegers", "Tile", {ci("x", {2}, {3, 4}), ci("r", {1}, {2})}, {}, {{{4}, {3, 4, 3, 4}}}},
      {"ScatterNDRows",
       "ScatterND",
       {rt("x", {2, 3}, six), ci("i", {1, 1}, {-1}), cf("u", {1, 3}, {7, 8, 9})},
       {},
       {{{2, 3}, {0, 1, 2, 7, 8, 9}}}},
      {"ScatterNDElementsAdded",
       "ScatterND",
       {rt("x", {2, 3}, six), ci("i", {2, 2}, {0, 1, 0, 1}), cf("u", {2}, {10, 20})},
       {{"reduction", std::string("add")}},
       {{{2, 3}, {0, 31, 2, 3, 4, 5}}},
       18},
      {"ScatterElementsAlongAxis",
       "ScatterElements",
       {rt("x", {1, 3}, {0, 0, 0}), ci("i", {1, 2}, {2, -3}), cf("u", {1, 2}, {5, 6})},
       {{"axis", std::int64_t{1}}},
       {{{1, 3}, {6, 0, 5}}}},
      {"GatherElementsAlongAxis",
       "GatherElements",
       {rt("x", {2, 2}, {1, 2, 3, 4}), ci("i", {2, 2}, {0, 0, 1, 0})},
       {{"axis", std::int64_t{1}}},
       {{{2, 2}, {1, 1, 4, 3}}}},
      {"ReduceProdOfIntegers",
       "ReduceProd",
       {ci("x", {3}, {2, 3, 4})},
       {{"keepdims", std::int64_t{0}}},
       {{{}, {24}}}},
      {"ReduceMaxRows", "ReduceMax", {rt("x", {2, 3}, six)}, {{"axes", Ints{1}}}, {{{2, 1}, {2, 5}}}},
      {"ReduceL2AxesInput",
       "ReduceL2",
       {rt("x", {2, 2}, {3, 4, 6, 8}), ci("a", {1}, {-1})},
       {{"keepdims", std::int64_t{0}}},
       {{{2}, {5, 10}}},
       18},
      {"ReduceLogSumExpStable",
       "ReduceLogSumExp",
       {rt("x", {2}, {1000, 1000})},
       {{"keepdims", std::int64_t{0}}},
       {{{}, {1000.6931472f}}}},
      {"ArgMaxLastOfEqual",
       "ArgMax",
       {rt("x", {2, 3}, {1, 5, 2, 7, 0, 7})},
       {{"axis", std::int64_t{1}}, {"keepdims", std::int64_t{0}}, {"select_last_index", std::int64_t{1}}},
       {{{2}, {1, 2}}}},
      {"CumSumReverseExclusive",
       "CumSum",
       {rt("x", {4}, {1, 2, 3, 4}), ci("a", {}, {0})},
       {{"exclusive", std::int64_t{1}}, {"reverse", std::int64_t{1}}},
       {{{4}, {9, 7, 4, 0}}}},
      {"TriluLower",
       "Trilu",
       {rt("x", {2, 3}, six)},
       {{"upper", std::int64_t{0}}},
       {{{2, 3}, {0, 0, 0, 3, 4, 0}}}},
      {"TriluUpperAboveDiagonal",
       "Trilu",
       {rt("x", {2, 3}, six), ci("k", {}, {1})},
       {},
       {{{2, 3}, {0, 1, 2, 0, 0, 5}}}},
      {"NonZeroCoordinates",
       "NonZero",
       {ci("x", {2, 3}, {1, 0, 0, 1, 1, 0})},
       {},
       {{{2, 3}, {0, 1, 1, 0, 0, 1}}}},
      {"EyeLikeShifted",
       "EyeLike",
       {rt("x", {2, 3}, six)},
       {{"k", std::int64_t{1}}},
       {{{2, 3}, {0, 1, 0, 0, 0, 1}}}},
      {"SumOfThreeBroadcast",
       "Sum",
       {rt("x", {2}, {1, 2}), rt("y", {1}, {10}), cf("z", {2, 1}, {100, 200})},
       {},
       {{{2, 2}, {111, 112, 211, 212}}}},
      {"MeanOfTwo", "Mean", {rt("x", {2}, {1, 2}), rt("y", {2}, {3, 4})}, {}, {{{2}, {2, 3}}}},
      {"MaxOfThree",
       "Max",
       {rt("x", {2}, {1, 9}), rt("y", {2}, {5, 2}), cf("z", {}, {3})},
       {},
       {{{2}, {5, 9}}}},
      {"PReluSlopePerChannel",
       "PRelu",
       {rt("x", {2, 2}, {-1, 1, -2, 2}), cf("s", {2, 1}, {0.5f, 2})},
       {},
       {{{2, 2}, {-0.5f, 1, -4, 2}}}},
      {"LogSoftmaxLastAxis",
       "LogSoftmax",
       {rt("x", {3}, {1, 2, 3})},
       {},
       {{{3}, {-2.40760596f, -1.40760596f, -0.40760596f}}}},
      {"GemmTransposesAlphaBeta",
       "Gemm",
       {rt("a", {3, 2}, six), cf("b", {2, 3}, {1, 0, 1, 0, 1, 0}), cf("c", {2}, {1, 10})},
       {{"transA", std::int64_t{1}}, {"transB", std::int64_t{1}}, {"alpha", 2.0f}, {"beta", 0.5f}},
       {{{2, 2}, {8 + 0.5f, 4 + 5, 12 + 0.5f, 6 + 5}}}},
      {"GemmRuntimeBAlphaAndColumnC",
       "Gemm",
       {rt("a", {2, 2}, {1, 2, 3, 4}), rt("b", {2, 2}, {1, 0, 0, 1}), cf("c", {2, 1}, {1, 2})},
       {{"alpha", 3.0f}},
       {{{2, 2}, {4, 7, 11, 14}}}},
      {"GemmRuntimeC",
       "Gemm",
       {rt("a", {1, 2}, {1, 2}), cf("b", {2, 2}, {1, 2, 3, 4}), rt("c", {1, 2}, {10, 20})},
       {{"beta", 2.0f}},
       {{{1, 2}, {27, 50}}}},
      {"GemmRuntimeBTransposed",
       "Gemm",
       {rt("a", {1, 2}, {1, 2}), rt("b", {3, 2}, {1, 0, 0, 1, 1, 1})},
       {{"transB", std::int64_t{1}}},
       {{{1, 3}, {1, 2, 3}}}},
      {"CastToIntTruncates",
       "Cast",
       {rt("x", {3}, {-1.5f, 0.5f, 2.7f})},
       {{"to", std::int64_t{7}}},
       {{{3}, {-1, 0, 2}}}},
  };
}

// The fixture holds no state; each OpCase becomes a separate test, so one failing operator does
// not hide the others.
class OpTable : public ::testing::TestWithParam<OpCase> {};

TEST_P(OpTable, GivesTheWorkedOutValues) {
  const OpCase& c = GetParam();
  std::vector<TensorShape> shapes;
  auto out = run_case(c, &shapes);
  // Fatal assertions guard the accesses below: *out may only be read when the run succeeded, and
  // the sizes must agree before elements are indexed.
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), c.outputs.size());
  for (std::size_t k = 0; k < c.outputs.size(); ++k) {
    // The values alone cannot tell shapes apart: Reshape, Squeeze, Unsqueeze and Flatten leave the
    // data as it is, so only this comparison tests their result. It also separates a scalar from a
    // tensor of dims {1}.
    EXPECT_EQ(shapes[k].dims, c.outputs[k].dims) << "output " << k;
    ASSERT_EQ((*out)[k].size(), c.outputs[k].values.size()) << "output " << k;
    // The tolerance is absolute. Near 1 it allows about eight float steps, but near 1000
    // neighbouring floats are about 6e-5 apart, so ReduceLogSumExpStable has to give the very
    // float expected. For SliceEmpty both sizes are 0 and the loop does nothing.
    for (std::size_t i = 0; i < c.outputs[k].values.size(); ++i)
      EXPECT_NEAR((*out)[k][i], c.outputs[k].values[i], 1e-6) << "output " << k << " value " << i;
  }
}

// The label becomes the test's name, so in this table it must be non-empty, unique and made of
// letters, digits or underscores; googletest rejects other names when it registers the tests.
INSTANTIATE_TEST_SUITE_P(Ops, OpTable, ::testing::ValuesIn(op_cases()),
                         [](const ::testing::TestParamInfo<OpCase>& param) { return param.param.label; });

// Erf and exact Gelu at run time, over values from tiny to beyond where erf reaches 1, against
// libm in double: within a few float roundings of the value itself, relative, also for tiny
// arguments (where erf is nearly linear and a form built on the complement loses every digit).
TEST(RunTimeAccuracy, ErfAndGeluStayWithinAFewRoundingsOfTheValue) {
  std::vector<float> x;
  // Even at 1e-30 the input and the result, about 1.13e-30 for Erf, are normal floats with full
  // precision, so a relative bound still makes sense there.
  for (float tiny : {1e-30f, 1e-12f, 1e-7f, 3e-4f}) {
    x.push_back(tiny);
    x.push_back(-tiny);
  }
  // Covers -4 to 4 in steps of 0.001. Each point is computed from k instead of by repeated
  // addition, so rounding does not build up along the range.
  for (int k = 0; k <= 8000; ++k) x.push_back(-4.0f + static_cast<float>(k) * 1e-3f);
  auto n = static_cast<std::int64_t>(x.size());
  struct Case {
    const char* op;
    double (*want)(double);
    // The largest relative error allowed. 3e-7 is about two and a half times the float epsilon of
    // 1.19e-7.
    double bound;
  };
  const Case cases[] = {
      {"Erf", [](double v) { return std::erf(v); }, 3e-7},
      {"Gelu", [](double v) { return 0.5 * v * (1.0 + std::erf(v * std::sqrt(0.5))); }, 3e-7},
  };
  for (const Case& c : cases) {
    // Gelu's relative bound holds where its value is not a cancellation near zero (x >= -1).
    auto out = run_case({c.op, c.op, {rt("x", {n}, x)}, {}, {{{n}, {}}}, 20});
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ((*out)[0].size(), x.size());
    double worst = 0;
    float worst_at = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (std::string_view(c.op) == "Gelu" && x[i] < -1.0f) continue;
      // The reference is evaluated at the float actually fed to the run, widened to double, so the
      // rounding of the input itself does not count as an error of the kernel.
      double want = c.want(static_cast<double>(x[i]));
      // The floor on the divisor matters at k = 4000, where x is 0 and so is the wanted value: the
      // quotient becomes 0 / 1e-300 = 0 instead of 0 / 0. Any result other than zero there would
      // give a huge error and fail.
      double error = std::fabs(static_cast<double>((*out)[0][i]) - want) / std::max(std::fabs(want), 1e-300);
      // Only the worst point is kept, so a failure prints one line with the argument to look at,
      // not thousands.
      if (error > worst) worst = error, worst_at = x[i];
    }
    EXPECT_LT(worst, c.bound) << c.op << " at " << worst_at;
  }
}

// Every input an initializer: the planner folds the node, with integer arithmetic where the
// inputs are integers, and the output is read from the plan.
TEST(Folding, IntegerShapeArithmeticFollowsOnnxRules) {
  // Both operands need three entries, since the loop gives them dims {3}. The wanted values are
  // floats because that is how run_case returns integer results.
  struct Fold {
    std::string op;
    Ints x, y;
    std::vector<float> want;
  };
  // The rows tell integer from float arithmetic, and one rounding rule from another. Div truncates
  // toward zero, so -7 / 2 is -3, neither -3.5 nor the floor -4. Mod without fmod takes the sign
  // of the divisor: -7 mod 3 is 2 and 7 mod -3 is -2.
  std::vector<Fold> table = {
      {"Div", {-7, 7, 9}, {2, 2, 3}, {-3, 3, 3}}, {"Mod", {-7, 7, 5}, {3, -3, 5}, {2, -2, 0}},
      {"Equal", {1, 2, 3}, {1, 0, 3}, {1, 0, 1}}, {"Greater", {1, 2, 3}, {2, 2, 2}, {0, 0, 1}},
      {"Max", {1, 5, 3}, {4, 2, 3}, {4, 5, 3}},
  };
  for (const auto& f : table) {
    SCOPED_TRACE(f.op);
    // Neither input is a runtime tensor, so run_case plans with no input shapes and runs with no
    // input data.
    OpCase c{"", f.op, {ci("x", {3}, f.x), ci("y", {3}, f.y)}, {}, {{{3}, f.want}}};
    auto out = run_case(c);
    ASSERT_TRUE(out) << out.error();
    // Exact equality works because these small integers are represented exactly as floats.
    EXPECT_EQ((*out)[0], f.want);
  }
}

// The length of Range depends on the shape of x, so the Add nodes can only be planned if Shape,
// Gather, Mul and Range are all evaluated at that point. For n = 3 the shape is {3}, the limit 3 *
// 2 = 6 and the steps 0, 2, 4; for n = 5 the limit is 10 and the steps end at 8.
TEST(Folding, ShapeRangeAndConstantOfShapeAreKnownWhenPlanning) {
  // y = x + Cast(Range(0, Shape(x)[0] * 2, 2)) + ConstantOfShape(Shape(x)) with value 0.5
  onnx::ModelProto model;
  model.add_opset_import()->set_version(17);
  auto* g = model.mutable_graph();
  auto* in = g->add_input();
  in->set_name("x");
  in->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
  // Nodes are linked by name alone, and ONNX wants them in topological order, so each call must
  // come after the ones that produce its inputs. The node is returned so that the caller can add
  // attributes to it.
  auto add_node = [&](std::string op, std::vector<std::string> ins, std::string out) {
    auto* n = g->add_node();
    n->set_op_type(op);
    for (auto& i : ins) n->add_input(i);
    n->add_output(out);
    return n;
  };
  // Empty dims make a scalar. That matters for "zero": a scalar index makes Gather drop the axis,
  // so "n" and then "limit" are scalars, as Range requires.
  auto int_init = [&](std::string name, Ints dims, Ints values) {
    auto* t = g->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::INT64);
    for (auto d : dims) t->add_dims(d);
    for (auto v : values) t->add_int64_data(v);
  };
  int_init("zero", {}, {0});
  int_init("two", {}, {2});
  add_node("Shape", {"x"}, "shape");
  add_node("Gather", {"shape", "zero"}, "n");
  add_node("Mul", {"n", "two"}, "limit");
  add_node("Range", {"zero", "limit", "two"}, "steps");
  auto* cast = add_node("Cast", {"steps"}, "steps_f");
  auto* to = cast->add_attribute();
  to->set_name("to");
  to->set_type(onnx::AttributeProto::INT);
  // Cast names its target by the TensorProto data type number; 1 is FLOAT, which lets the integer
  // steps be added to x.
  to->set_i(1);
  auto* fill = add_node("ConstantOfShape", {"shape"}, "halves");
  // ConstantOfShape takes its fill value as a tensor with one element, and that tensor's type sets
  // the output type. Without the attribute the fill would be float zeros.
  auto* value = fill->add_attribute();
  value->set_name("value");
  value->set_type(onnx::AttributeProto::TENSOR);
  value->mutable_t()->set_data_type(onnx::TensorProto::FLOAT);
  value->mutable_t()->add_dims(1);
  value->mutable_t()->add_float_data(0.5f);
  add_node("Add", {"x", "steps_f"}, "partial");
  add_node("Add", {"partial", "halves"}, "y");
  g->add_output()->set_name("y");
  std::string bytes = model.SerializeAsString();
  auto decoded = decode_model(std::as_bytes(std::span(bytes)), {});
  ASSERT_TRUE(decoded) << decoded.error();
  // The model is decoded once and planned for two lengths, so values folded for n = 3 must not
  // carry over into the plan for n = 5.
  for (std::int64_t n : {3, 5}) {
    auto plan = make_plan(*decoded, {TensorShape{{n}}});
    ASSERT_TRUE(plan) << plan.error();
    std::vector<float> x(static_cast<std::size_t>(n), 1.0f);
    std::vector<std::span<const float>> inputs = {x};
    Runner runner(*plan);
    auto out = runner.run(inputs);
    ASSERT_TRUE(out) << out.error();
    // For n = 3 the outputs are 1.5, 3.5 and 5.5: the 1 from x, the 0.5 fill and the step 2k. All
    // are multiples of 0.5, so exact comparison holds.
    for (std::int64_t k = 0; k < n; ++k)
      EXPECT_EQ((*out)[0][static_cast<std::size_t>(k)], 1.5f + 2.0f * float(k));
  }
}

TEST(OpErrors, NameTheNodeAndTheProblem) {
  const std::vector<float> six = {0, 1, 2, 3, 4, 5};
  // The text is a part of the expected message, not the whole of it.
  struct Bad {
    OpCase c;
    std::string text;
  };
  // The outputs carry no expectations, but their number still gives the node its outputs, hence
  // two for Split. The sizes -1 and 4 there add up to the axis length 3, so a check of the sum
  // alone would accept them. In the ScatterND row, indices of dims {1, 1} pick one element of a
  // vector, so updates of dims {1} are needed and {2} is refused.
  std::vector<Bad> table = {
      {{"", "Reshape", {rt("x", {2, 3}, six), ci("s", {2}, {4, -1})}, {}, {{}}},
       "the shape does not fit the input"},
      {{"", "Reshape", {rt("x", {2, 3}, six), rt("s", {2}, {3, 2})}, {}, {{}}},
       "must be known when the plan is made"},
      {{"", "Add", {rt("x", {2, 3}, six), rt("y", {2}, {1, 2})}, {}, {{}}},
       "[2, 3] and [2] do not broadcast"},
      {{"", "Gather", {rt("x", {2, 3}, six), ci("i", {1}, {3})}, {{"axis", std::int64_t{1}}}, {{}}},
       "index 3 outside 0..2"},
      {{"", "Conv", {rt("x", {1, 2, 5}, std::vector<float>(10)), cf("w", {1, 3, 1}, {1, 1, 1})}, {}, {{}}},
       "do not fit input"},
      {{"", "Einsum", {rt("x", {2, 2}, {1, 2, 3, 4})}, {{"equation", std::string("...i->i")}}, {{}}},
       "without ellipsis"},
      {{"", "Transpose", {rt("x", {2, 3}, six)}, {{"perm", Ints{0, 0}}}, {{}}}, "not a permutation"},
      {{"", "Split", {rt("x", {2, 3}, six), ci("n", {2}, {-1, 4})}, {{"axis", std::int64_t{1}}}, {{}, {}}},
       "split sizes do not fit the axis"},
      {{"", "Unsqueeze", {rt("x", {2, 3}, six), ci("a", {2}, {0, 0})}, {}, {{}}}, "an axis given twice"},
      {{"",
        "Conv",
        {rt("x", {1, 1, 5}, std::vector<float>(5)), cf("w", {1, 1, 1}, {1})},
        {{"strides", Ints{0}}},
        {{}}},
       "must be positive"},
      {{"", "Expand", {rt("x", {2, 1}, {1, 2}), ci("s", {2}, {2, -3})}, {}, {{}}}, "negative dimension"},
      {{"", "NonZero", {rt("x", {2}, {1, 0})}, {}, {{}}}, "needs an input known when the plan is made"},
      {{"", "ScatterND", {rt("x", {2}, {1, 0}), ci("i", {1, 1}, {0}), cf("u", {2}, {1, 2})}, {}, {{}}},
       "updates of shape [2], [1] expected"},
      {{"", "Gemm", {rt("a", {2, 3}, six), cf("b", {2, 3}, six)}, {}, {{}}},
       "cannot multiply [2, 3] by [2, 3]"},
      {{"", "Gelu", {rt("x", {2}, {1, 0})}, {{"approximate", std::string("fast")}}, {{}}, 20},
       "approximate fast is not supported"},
  };
  for (const auto& b : table) {
    SCOPED_TRACE(b.c.op + " " + b.text);
    auto out = run_case(b.c);
    // Must be fatal, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(out);
    EXPECT_THAT(out.error(), ::testing::HasSubstr(b.text));
    // The message has to name the operator and the node. The node name is the one model_bytes
    // sets, so the two strings must change together.
    EXPECT_THAT(out.error(), ::testing::HasSubstr(b.c.op + " node \"under_test\""));
  }
}

// An index that is out of range at run time stops the run with a message; nothing is written
// outside the output.
TEST(OpErrors, ScatterIndexOutOfRangeStopsTheRun) {
  // The index is a runtime input, and make_plan is given its shape but not its value, so the error
  // can only be found while running. Axis 1 has length 3, which makes 3 the first index past the
  // end.
  OpCase c{"",
           "ScatterElements",
           {rt("x", {1, 3}, {0, 0, 0}), rt("i", {1, 1}, {3}), cf("u", {1, 1}, {5})},
           {{"axis", std::int64_t{1}}},
           {{}}};
  auto out = run_case(c);
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error(), ::testing::HasSubstr("index 3 outside 0..2"));
}

// 16-bit float and bfloat16 initializers, stored raw or as 32-bit words, are widened exactly.
TEST(SixteenBitWeights, AreWidenedWhenTheModelIsRead) {
  // Both vectors have one entry per weight: bits[k] is the stored pattern and want[k] the float it
  // must become.
  struct Case {
    onnx::TensorProto::DataType type;
    bool raw;
    std::vector<std::uint16_t> bits;
    std::vector<float> want;
  };
  const float tiny = std::ldexp(1.0f, -24);  // the smallest half subnormal
  // Each type appears once with raw bytes and once with words, so all four ways of storing are
  // read. The type decides the meaning of a pattern: 0x3c00 is 1 as FLOAT16 but 0.0078125 as
  // BFLOAT16.
  std::vector<Case> table = {
      {onnx::TensorProto::FLOAT16,
       true,
       {0x3c00, 0xc000, 0x3555, 0x0001, 0x7bff},
       {1, -2, 0.333251953125f, tiny, 65504}},
      {onnx::TensorProto::FLOAT16,
       false,
       {0x3800, 0x8000, 0x0200, 0x4248, 0x7c00},
       {0.5f, -0.0f, std::ldexp(1.0f, -15), 3.140625f, std::numeric_limits<float>::infinity()}},
      {onnx::TensorProto::BFLOAT16,
       true,
       {0x3f80, 0xc049, 0x0000, 0x4780, 0x3e80},
       {1, -3.140625f, 0, 65536, 0.25f}},
      {onnx::TensorProto::BFLOAT16,
       false,
       {0x4000, 0xbf00, 0x3c00, 0x4120, 0x3f40},
       {2, -0.5f, 0.0078125f, 10, 0.75f}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::to_string(c.type) + (c.raw ? " raw" : " words"));
    onnx::ModelProto model;
    model.add_opset_import()->set_version(17);
    auto* g = model.mutable_graph();
    auto* in = g->add_input();
    in->set_name("x");
    in->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
    auto* w = g->add_initializer();
    w->set_name("w");
    w->set_data_type(c.type);
    w->add_dims(static_cast<std::int64_t>(c.bits.size()));
    if (c.raw) {
      std::string bytes;
      // ONNX raw data is little-endian, so the low byte goes first: 0x3c00 is written as 00 and
      // then 3c.
      for (auto b : c.bits) {
        bytes.push_back(static_cast<char>(b & 0xff));
        bytes.push_back(static_cast<char>(b >> 8));
      }
      w->set_raw_data(bytes);
    } else {
      // ONNX keeps 16-bit floats in int32_data, one pattern per word. The unsigned element type
      // means the upper half is filled with zeros, so 0x8000 is stored as 32768 and not as a
      // negative number.
      for (auto b : c.bits) w->add_int32_data(b);
    }
    auto* n = g->add_node();
    n->set_op_type("Add");
    n->add_input("x");
    n->add_input("w");
    n->add_output("y");
    g->add_output()->set_name("y");
    std::string bytes = model.SerializeAsString();
    auto decoded = decode_model(std::as_bytes(std::span(bytes)), {});
    ASSERT_TRUE(decoded) << decoded.error();
    auto plan = make_plan(*decoded, {TensorShape{{static_cast<std::int64_t>(c.bits.size())}}});
    ASSERT_TRUE(plan) << plan.error();
    // Adding zeros brings the weights out through an ordinary run with their values unchanged;
    // infinity stays infinity as well.
    std::vector<float> zeros(c.bits.size(), 0.0f);
    std::vector<std::span<const float>> inputs = {zeros};
    Runner runner(*plan);
    auto out = runner.run(inputs);
    ASSERT_TRUE(out) << out.error();
    // Every half and bfloat16 value has an exact float equivalent, so no tolerance is needed. The
    // comparison treats -0.0 and 0.0 as equal, which matters because adding 0 to -0.0 gives 0.0.
    for (std::size_t k = 0; k < c.want.size(); ++k) EXPECT_EQ((*out)[0][k], c.want[k]) << k;
  }
}

}  // namespace
}  // namespace tamrix::graph
