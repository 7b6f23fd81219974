#pragma once
// A total order on f32 that agrees with < on every non-NaN value and puts NaN after
// everything, so sorting and selection stay well defined whatever the input holds.
#include <cmath>

namespace tamrix::dsp {

struct TotalLess {
  bool operator()(float a, float b) const { return a < b || (std::isnan(b) && !std::isnan(a)); }
};

}  // namespace tamrix::dsp
