// The fast kernels built for AVX-512 (see fast_kernels.inc): twice the lanes of the AVX2 build
// for the exponentials of Softmax and the activations.
#define TAMRIX_KERNEL_SET avx512
#include "graph/fast_kernels.inc"
