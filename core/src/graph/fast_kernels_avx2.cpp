// The fast kernels built for AVX2 with FMA (see fast_kernels.inc).
#define TAMRIX_KERNEL_SET avx2
#include "graph/fast_kernels.inc"
