#pragma once
// OSC argument builders for pressing parameters.
#include <cstdint>

#include "records/osc_arg.hpp"

namespace tamrix::resparam {

// {"type": "int", "value": n}
OscArg int_arg(std::int64_t n);
// {"type": "float", "value": x}, the value null when x is not finite.
OscArg float_arg(double x);

}  // namespace tamrix::resparam
