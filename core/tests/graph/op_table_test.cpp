// The operator table's own promises: every op type is found by its ONNX name, and every step
// kind has the kernels the runner and the folding rely on.
#include <gtest/gtest.h>

#include "graph/ops.hpp"

namespace tamrix::graph {
namespace {

TEST(OpTable, EveryStepKindRunsOnAReferenceKernelOrAPrimitive) {
  const OpTable& table = op_table();
  for (std::size_t k = 0; k < kStepKinds; ++k) {
    auto op = static_cast<Op>(k);
    const StepKernels& kernels = table.kernels(op);
    bool primitive = op == Op::conv || op == Op::conv_transpose || op == Op::matmul || op == Op::gemm;
    SCOPED_TRACE(k);
    EXPECT_EQ(is_plain(op), !primitive);
    EXPECT_EQ(kernels.primitive_args != nullptr, primitive);
    // Folding needs both element types; a fast kernel may decline, so the reference must exist.
    EXPECT_EQ(kernels.reference_f32 != nullptr, kernels.reference_i64 != nullptr);
    if (kernels.fast) {
      EXPECT_NE(kernels.reference_f32, nullptr);
    }
  }
}

TEST(OpTable, FindsOpsByTheirOnnxNameOnly) {
  const OpTable& table = op_table();
  struct Case {
    const char* name;
    bool found;
    Op op;
    bool folded_only;
  };
  const Case cases[] = {
      {"Add", true, Op::add, false},         {"Sum", true, Op::add, false},
      {"Flatten", true, Op::reshape, false}, {"Dropout", true, Op::identity, false},
      {"Shape", true, Op::identity, true},   {"Conv", true, Op::conv, false},
      {"add", false, Op::identity, false},   {"Det", false, Op::identity, false},
      {"", false, Op::identity, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpDef* def = table.find(c.name);
    ASSERT_EQ(def != nullptr, c.found);
    if (!def) continue;
    EXPECT_EQ(def->op, c.op);
    EXPECT_EQ(def->folded_only, c.folded_only);
    EXPECT_NE(def->plan, nullptr);
  }
}

}  // namespace
}  // namespace tamrix::graph
