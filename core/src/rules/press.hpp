#pragma once
// One press of a pad: when it falls in the song, how strong it is and which target takes it.
#include <cstdint>

namespace tamrix::rules {

struct Press {
  double t = 0.0;          // song seconds
  float s = 0.0f;          // strength, normally 0..1
  std::uint32_t slot = 0;  // which of the pad's targets takes it, before reduction to their number
  bool manual = false;     // placed by hand
  bool operator==(const Press&) const = default;
};

}  // namespace tamrix::rules
