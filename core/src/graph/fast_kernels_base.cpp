// The fast kernels built for the baseline instruction set (see fast_kernels.inc); the operator
// table picks this build or the AVX2 one once, for the machine it runs on.
#define TAMRIX_KERNEL_SET base
#include "graph/fast_kernels.inc"
