// The audio decoder on any bytes: decoded audio or one of the decoder's error texts, and
// every decoded sample a finite number.
#include <cmath>
#include <vector>

#include "decode/decode.hpp"
#include "fuzz_target.hpp"

using namespace tamrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto audio = decode::decode_bytes(std::vector<std::uint8_t>(data, data + size), std::nullopt);
  if (!audio) {
    fuzz::check(!audio.error().empty(), "a refused file has no message");
    return 0;
  }
  for (const float s : audio->samples) fuzz::check(std::isfinite(s), "a decoded sample is not finite");
  return 0;
}
