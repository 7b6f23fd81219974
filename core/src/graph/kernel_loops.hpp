#pragma once
// The index loops the reference kernels share: row-major walks over several strided views at
// once, and copies between them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "graph/plan.hpp"

namespace tamrix::graph::loops {

using Dims = std::vector<std::int64_t>;

// Visits every index of `dims` (row-major), calling f(offsets) with the offset each of the N
// stride lists gives, the last dimension in a tight inner loop.
template <std::size_t N, class F>
void for_each_offsets(const Dims& dims, const std::array<const Dims*, N>& strides,
                      std::array<std::int64_t, N> offsets, F&& f) {
  std::size_t rank = dims.size();
  for (auto d : dims)
    if (d == 0) return;
  if (rank == 0) {
    f(offsets);
    return;
  }
  Dims index(rank, 0);
  std::int64_t inner = dims[rank - 1];
  std::array<std::int64_t, N> step{};
  for (std::size_t n = 0; n < N; ++n) step[n] = (*strides[n])[rank - 1];
  while (true) {
    std::array<std::int64_t, N> at = offsets;
    for (std::int64_t k = 0; k < inner; ++k) {
      f(at);
      for (std::size_t n = 0; n < N; ++n) at[n] += step[n];
    }
    std::size_t d = rank - 1;
    while (true) {
      if (d == 0) return;
      --d;
      ++index[d];
      for (std::size_t n = 0; n < N; ++n) offsets[n] += (*strides[n])[d];
      if (index[d] < dims[d]) break;
      for (std::size_t n = 0; n < N; ++n) offsets[n] -= (*strides[n])[d] * dims[d];
      index[d] = 0;
    }
  }
}

template <class F>
void for_each_index(const Dims& dims, const Dims& sa, const Dims& sb, std::int64_t base_a,
                    std::int64_t base_b, F&& f) {
  for_each_offsets<2>(dims, {&sa, &sb}, {base_a, base_b},
                      [&](const std::array<std::int64_t, 2>& at) { f(at[0], at[1]); });
}

// Strides of `shape` read as broadcast to `out` (right-aligned; 0 where it is repeated).
inline Dims broadcast_strides(const TensorShape& shape, const TensorShape& out) {
  Dims own = row_major_strides(shape);
  Dims strides(out.dims.size(), 0);
  std::size_t shift = out.dims.size() - shape.dims.size();
  for (std::size_t k = 0; k < shape.dims.size(); ++k) strides[k + shift] = shape.dims[k] == 1 ? 0 : own[k];
  return strides;
}

template <class T>
void copy_strided(T* dst, const Dims& dst_strides, std::int64_t dst_base, const T* src,
                  const Dims& src_strides, std::int64_t src_base, const Dims& dims) {
  for_each_index(dims, dst_strides, src_strides, dst_base, src_base,
                 [&](std::int64_t d, std::int64_t s) { dst[d] = src[s]; });
}

// The kernel of Identity, and of a Reshape whose output does not share its input's buffer: the
// values in the same order.
template <class T>
void run_copy(const Step&, const KernelArgs<T>& g) {
  std::copy_n(g.in[0], g.out_shapes[0]->elements(), g.out[0]);
}

}  // namespace tamrix::graph::loops
