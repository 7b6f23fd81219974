// Running a plan: one worker's buffers, stream and scratchpad.
#include "graph/plan.hpp"

namespace tamrix::graph {

struct Runner::State {};

Runner::Runner(std::shared_ptr<const Plan> plan)
    : plan_(std::move(plan)), state_(std::make_unique<State>()) {}
Runner::Runner(Runner&&) noexcept = default;
Runner& Runner::operator=(Runner&&) noexcept = default;
Runner::~Runner() = default;

std::expected<std::vector<std::span<const float>>, std::string> Runner::run(
    std::span<const std::span<const float>>) {
  return std::unexpected("running is not available yet");
}

}  // namespace tamrix::graph
