// The fast kernels built for the baseline instruction set, and the choice between the two builds
// (see fast_kernels.inc).
#define TAMRIX_KERNEL_SET base
#include "graph/fast_kernels.inc"

namespace tamrix::graph {

namespace avx2 {
bool run_fast(const Step& s, const KernelArgs<float>& g);
}

bool run_fast(const Step& s, const KernelArgs<float>& g) {
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return wide ? avx2::run_fast(s, g) : base::run_fast(s, g);
}

}  // namespace tamrix::graph
