// Planning: fixed shapes, folded constants, supported-op check and the compiled steps.
#include "graph/plan.hpp"

namespace tamrix::graph {

Plan::Plan(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Plan::~Plan() = default;
const std::vector<std::string>& Plan::input_names() const { return impl_->input_names; }
const std::vector<std::string>& Plan::output_names() const { return impl_->output_names; }
const std::vector<TensorShape>& Plan::input_shapes() const { return impl_->input_shapes; }
const std::vector<TensorShape>& Plan::output_shapes() const { return impl_->output_shapes; }

std::expected<std::shared_ptr<const Plan>, std::string> make_plan(const Model&, std::vector<TensorShape>) {
  return std::unexpected("planning is not available yet");
}

}  // namespace tamrix::graph
