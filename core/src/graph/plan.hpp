#pragma once
// The compiled plan's inner form, shared by the planner and the runner.
#include "graph/model.hpp"

namespace tamrix::graph {

struct Plan::Impl {
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
  std::vector<TensorShape> input_shapes;
  std::vector<TensorShape> output_shapes;
};

}  // namespace tamrix::graph
