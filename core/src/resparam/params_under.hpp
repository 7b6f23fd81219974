#pragma once
// The parameters of one node of the composition (the composition, a layer,
// a clip, an effect, a column, a group) for the target picker, leaving out
// those of the nodes below it, which are browsed on their own.
#include <string_view>
#include <vector>

#include "resparam/param_index.hpp"
#include "resparam/param.hpp"

namespace tamrix::resparam {

// Copies of the primary entries under `node`, sorted by address.
std::vector<Param> params_under(const ParamIndex& index, std::string_view node);

}  // namespace tamrix::resparam
