/*
 * Wraps a number as a JSON value tagged with its OSC kind, which stays float even beside null.
 */
#include "resparam/osc_args.hpp"

#include <cmath>

namespace tamrix::resparam {

OscArg int_arg(std::int64_t n) { return OscArg{OscArgKind::int_, json::Value(n)}; }

OscArg float_arg(double x) {
  if (!std::isfinite(x)) return OscArg{OscArgKind::float_, json::Value(nullptr)};
  return OscArg{OscArgKind::float_, json::Value(x)};
}

}  // namespace tamrix::resparam
