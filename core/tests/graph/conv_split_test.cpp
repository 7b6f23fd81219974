// Convolutions on many threads: a run state on 2, 3 or 7 threads gives every output byte of a
// run on one thread, for convolutions shaped like the separation network's levels (channel
// counts, kernels, strides, padding, dilation, transposed ones, a batch of rows), really cut
// into pieces, in counts that do not divide the output's extent; and where oneDNN blocks every
// cut tried differently from the whole (a deep 3x3 on few rows here), the step stays whole.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <onnx/onnx_pb.h>

#include "graph/graph.hpp"

namespace tamrix::graph {
namespace {

using Ints = std::vector<std::int64_t>;

struct ConvCase {
  const char* label;
  bool transposed;
  Ints x;  // input dims
  Ints w;  // weight dims as ONNX has them
  Ints strides, pads, dilations;
  bool cut = true;  // whether this machine's oneDNN keeps the bytes in some cut tried
};

void PrintTo(const ConvCase& c, std::ostream* out) { *out << c.label; }

std::int64_t elements(const Ints& dims) {
  std::int64_t n = 1;
  for (auto d : dims) n *= d;
  return n;
}

std::string conv_model(const ConvCase& c, const std::vector<float>& w, const std::vector<float>& b) {
  onnx::ModelProto model;
  model.set_ir_version(8);
  auto* opset = model.add_opset_import();
  opset->set_domain("");
  opset->set_version(17);
  auto* g = model.mutable_graph();
  g->set_name("conv");
  auto* node = g->add_node();
  node->set_op_type(c.transposed ? "ConvTranspose" : "Conv");
  node->set_name("under_test");
  for (const char* name : {"x", "w", "b"}) node->add_input(name);
  node->add_output("y");
  auto* in = g->add_input();
  in->set_name("x");
  in->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
  g->add_output()->set_name("y");
  const auto initializer = [&](const char* name, const Ints& dims, const std::vector<float>& values) {
    auto* init = g->add_initializer();
    init->set_name(name);
    init->set_data_type(onnx::TensorProto::FLOAT);
    for (auto d : dims) init->add_dims(d);
    for (auto v : values) init->add_float_data(v);
  };
  initializer("w", c.w, w);
  initializer("b", {static_cast<std::int64_t>(b.size())}, b);
  const auto ints = [&](const char* name, const Ints& values) {
    auto* attr = node->add_attribute();
    attr->set_name(name);
    attr->set_type(onnx::AttributeProto::INTS);
    for (auto v : values) attr->add_ints(v);
  };
  ints("strides", c.strides);
  ints("pads", c.pads);
  ints("dilations", c.dilations);
  return model.SerializeAsString();
}

std::vector<float> normal(std::size_t n, unsigned seed, float scale) {
  std::mt19937 random(seed);
  std::normal_distribution<float> value(0.0f, scale);
  std::vector<float> v(n);
  for (auto& f : v) f = value(random);
  return v;
}

class ConvInPieces : public ::testing::TestWithParam<ConvCase> {};

TEST_P(ConvInPieces, ManyThreadsGiveTheBytesOfOne) {
  const ConvCase& c = GetParam();
  const std::int64_t out_channels = c.transposed ? c.w[1] : c.w[0];
  const auto w = normal(static_cast<std::size_t>(elements(c.w)), 1, 0.1f);
  const auto b = normal(static_cast<std::size_t>(out_channels), 2, 1.0f);
  const auto x = normal(static_cast<std::size_t>(elements(c.x)), 3, 1.0f);
  const std::string bytes = conv_model(c, w, b);
  auto model = decode_model(std::as_bytes(std::span(bytes)), {});
  ASSERT_TRUE(model) << model.error();
  auto plan = make_plan(*model, {TensorShape{c.x}});
  ASSERT_TRUE(plan) << plan.error();

  // Cut, or the comparison below would only see the one-thread primitive again.
  const std::vector<int> pieces = (*plan)->convolution_pieces();
  ASSERT_EQ(pieces.size(), 1u);
  if (c.cut) {
    ASSERT_GE(pieces[0], 2) << "no cut gave the bytes of one thread";
  }
  if (c.x.size() == 3) {  // cut along the batch or the one spatial axis
    const std::int64_t extent = (*plan)->output_shapes()[0].dims[c.x[0] >= 2 ? 0 : 2];
    EXPECT_NE(extent % pieces[0], 0) << "a count that divides the extent";
  }

  const std::span<const float> inputs[1] = {x};
  Runner one(*plan, 1);
  auto want = one.run(inputs);
  ASSERT_TRUE(want) << want.error();
  const std::vector<float> expected((*want)[0].begin(), (*want)[0].end());
  for (int threads : {2, 3, 7}) {
    Runner many(*plan, threads);
    auto got = many.run(inputs);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ((*got)[0].size(), expected.size());
    std::size_t differ = 0;
    for (std::size_t k = 0; k < expected.size(); ++k)
      differ += std::memcmp(&(*got)[0][k], &expected[k], sizeof(float)) != 0 ? 1 : 0;
    EXPECT_EQ(differ, 0u) << "of " << expected.size() << " values on " << threads << " threads, in "
                          << pieces[0] << " pieces";
  }
}

INSTANTIATE_TEST_SUITE_P(
    NetworkLevels, ConvInPieces,
    ::testing::Values(
        ConvCase{"down_48_to_96_k8_s4", false, {1, 48, 21500}, {96, 48, 8}, {4}, {2, 2}, {1}},
        ConvCase{"narrow_96_to_24_k3_dilated", false, {1, 96, 5003}, {24, 96, 3}, {1}, {2, 2}, {2}},
        ConvCase{"widen_24_to_192_k1", false, {1, 24, 5003}, {192, 24, 1}, {1}, {0, 0}, {1}},
        ConvCase{"rewrite_192_to_384_k3", false, {1, 192, 1343}, {384, 192, 3}, {1}, {1, 1}, {1}},
        ConvCase{"up_96_to_48_k8_s4", true, {1, 96, 1345}, {96, 48, 8}, {4}, {2, 2}, {1}},
        ConvCase{"spectral_down_48_to_96_8x1_s4", false, {1, 48, 130, 84}, {96, 48, 8, 1}, {4, 1}, {2, 0, 2, 0},
                 {1, 1}},
        ConvCase{"spectral_48_to_96_3x3", false, {1, 48, 131, 84}, {96, 48, 3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}},
        ConvCase{"spectral_deep_192_to_384_3x3", false, {1, 192, 8, 84}, {384, 192, 3, 3}, {1, 1}, {1, 1, 1, 1},
                 {1, 1}, false},
        ConvCase{"spectral_deep_384_to_768_1x1", false, {1, 384, 8, 84}, {768, 384, 1, 1}, {1, 1}, {0, 0, 0, 0},
                 {1, 1}},
        ConvCase{"spectral_up_96_to_48_8x1_s4", true, {1, 96, 33, 84}, {96, 48, 8, 1}, {4, 1}, {2, 0, 2, 0},
                 {1, 1}},
        ConvCase{"rows_48_to_12_k3_dilated", false, {131, 48, 84}, {12, 48, 3}, {1}, {2, 2}, {2}}),
    [](const ::testing::TestParamInfo<ConvCase>& each) { return std::string(each.param.label); });

}  // namespace
}  // namespace tamrix::graph
