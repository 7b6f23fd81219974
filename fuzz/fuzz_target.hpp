#pragma once
// What every fuzz target shares: the libFuzzer entry point each one defines, and the way a
// target reports a broken promise of the reader it drives (a crash is found by itself).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tamrix::fuzz {

// Stops the run on the spot, so the input that broke the reader's contract is kept as a
// crashing input.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz target: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) broken(what);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tamrix::fuzz
