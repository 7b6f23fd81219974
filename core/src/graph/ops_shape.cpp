// The data-movement ops: reshapes, Transpose, Slice, Gather, Concat, Split, Pad, Expand, Tile,
// Trilu, and the element-wise gathers and scatters.
#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

#include "graph/kernel_loops.hpp"
#include "graph/ops.hpp"
#include "graph/planner.hpp"

namespace tamrix::graph {

namespace {

using loops::broadcast_strides;
using loops::copy_strided;
using loops::Dims;
using loops::run_copy;

// ---- kernels

// s.a: perm
template <class T>
void run_transpose(const Step& s, const KernelArgs<T>& g) {
  // Output axis k walks input axis s.a[k], so it takes that axis's input stride. For input {2,3}
  // the strides are {3,1}; perm {1,0} turns them into {1,3}, and the copy over the output shape
  // {3,2} reads offsets 0, 3, 1, 4, 2, 5.
  Dims si = row_major_strides(*g.in_shapes[0]);
  Dims src(s.a.size());
  for (std::size_t k = 0; k < s.a.size(); ++k) src[k] = si[static_cast<std::size_t>(s.a[k])];
  copy_strided(g.out[0], row_major_strides(*g.out_shapes[0]), 0, g.in[0], src, 0, g.out_shapes[0]->dims);
}

// s.a: start per axis, s.b: step per axis
template <class T>
void run_slice(const Step& s, const KernelArgs<T>& g) {
  Dims si = row_major_strides(*g.in_shapes[0]);
  // The starts add up to one base offset and the steps scale the strides, so a negative step
  // simply walks backwards. On a single axis of length 5, start 4 and step -2 give base 4 and
  // stride -2, reading 4, 2, 0. Nothing is range-checked here; plan_slice has already clamped the
  // starts and counted the elements.
  std::int64_t base = 0;
  Dims src(si.size());
  for (std::size_t k = 0; k < si.size(); ++k) {
    base += s.a[k] * si[k];
    src[k] = s.b[k] * si[k];
  }
  copy_strided(g.out[0], row_major_strides(*g.out_shapes[0]), 0, g.in[0], src, base, g.out_shapes[0]->dims);
}

// Repeats values by strides alone: the copy runs over the output shape, while the source strides
// come from fitting the input shape to it. No step fields are needed, as the two shapes say
// everything.
template <class T>
void run_expand(const Step&, const KernelArgs<T>& g) {
  copy_strided(g.out[0], row_major_strides(*g.out_shapes[0]), 0, g.in[0],
               broadcast_strides(*g.in_shapes[0], *g.out_shapes[0]), 0, g.out_shapes[0]->dims);
}

// s.a: the (normalised) indices; axis s.axis.
template <class T>
void run_gather(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  auto axis = static_cast<std::size_t>(s.axis);
  // The input is seen as outer blocks of n entries, each entry being inner contiguous values, so a
  // whole entry moves with one copy. For {3,4,5} and axis 1 that is outer 3, n 4 and inner 5.
  std::int64_t outer = 1, inner = 1;
  for (std::size_t k = 0; k < axis; ++k) outer *= in.dims[k];
  for (std::size_t k = axis + 1; k < in.dims.size(); ++k) inner *= in.dims[k];
  std::int64_t n = in.dims[axis];
  auto count = static_cast<std::int64_t>(s.a.size());
  // The index tensor's own shape plays no part here. Its values lie flat in s.a, and because
  // plan_gather puts its dimensions where the axis was, the flat order of the output is the same.
  // The indices must already be in 0..n-1, since this loop does not check them.
  for (std::int64_t o = 0; o < outer; ++o)
    for (std::int64_t j = 0; j < count; ++j)
      std::copy_n(g.in[0] + (o * n + s.a[static_cast<std::size_t>(j)]) * inner, inner,
                  g.out[0] + (o * count + j) * inner);
}

// Copies the inputs one after another into the output. Each input is read with its own strides but
// written with the output's, which leaves the gaps that the other inputs fill.
template <class T>
void run_concat(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& out = *g.out_shapes[0];
  Dims so = row_major_strides(out);
  auto axis = static_cast<std::size_t>(s.axis);
  // Position along the axis where the next input begins. Inputs of lengths 2 and 4 start at 0 and
  // 2, and multiplying by so[axis] makes that an offset in values.
  std::int64_t at = 0;
  for (std::size_t k = 0; k < g.in.size(); ++k) {
    copy_strided(g.out[0], so, at * so[axis], g.in[k], row_major_strides(*g.in_shapes[k]), 0,
                 g.in_shapes[k]->dims);
    at += g.in_shapes[k]->dims[axis];
  }
}

// The reverse of run_concat: each output takes a window of the input, read with the input's
// strides from a start that moves along the axis by the length of the outputs before it. The
// lengths come from the output shapes, not from the step.
template <class T>
void run_split(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  Dims si = row_major_strides(in);
  auto axis = static_cast<std::size_t>(s.axis);
  std::int64_t at = 0;
  for (std::size_t k = 0; k < g.out.size(); ++k) {
    copy_strided(g.out[k], row_major_strides(*g.out_shapes[k]), 0, g.in[0], si, at * si[axis],
                 g.out_shapes[k]->dims);
    at += g.out_shapes[k]->dims[axis];
  }
}

// Constant mode fills the output and then copies one block over it. The reflect and edge modes
// instead work out, for each output element, which input element it repeats.
template <class T>
void run_pad(const Step& s, const KernelArgs<T>& g) {
  // s.a: begin pads per axis, s.b: end pads; s.c[0]: 0 constant, 1 reflect, 2 edge.
  const TensorShape& in = *g.in_shapes[0];
  const TensorShape& out = *g.out_shapes[0];
  std::size_t rank = in.dims.size();
  Dims so = row_major_strides(out);
  Dims si = row_major_strides(in);
  if (s.c[0] == 0) {
    std::fill_n(g.out[0], out.elements(), static_cast<T>(s.value));
    // Copy the part of the input that survives (negative pads crop).
    Dims dims(rank);
    std::int64_t dst_base = 0;
    std::int64_t src_base = 0;
    for (std::size_t k = 0; k < rank; ++k) {
      // lo and hi bound the input coordinates that land inside the output. With length 5, begin
      // pad -2 and end pad 1 the output has 4 places: lo is 2, hi is min(5, 4 + 2) = 5, so 3
      // values go to places 0 to 2 and the last place keeps the fill value.
      std::int64_t lo = std::max<std::int64_t>(0, -s.a[k]);
      std::int64_t hi = std::min(in.dims[k], out.dims[k] - s.a[k]);
      // When the crop on one side passes the whole input, hi falls below lo; the clamp to 0 makes
      // that an empty copy.
      dims[k] = std::max<std::int64_t>(0, hi - lo);
      src_base += lo * si[k];
      dst_base += (lo + s.a[k]) * so[k];
    }
    copy_strided(g.out[0], so, dst_base, g.in[0], si, src_base, dims);
    return;
  }
  Dims index(rank, 0);
  std::int64_t n = out.elements();
  for (std::int64_t o = 0; o < n; ++o) {
    std::int64_t rest = o;
    std::int64_t src = 0;
    for (std::size_t k = 0; k < rank; ++k) {
      // Dividing by the output strides in turn peels the coordinates off the flat offset o.
      // Subtracting the begin pad moves them to input coordinates, which can lie below 0 or beyond
      // len - 1 in the padded border.
      std::int64_t i = rest / so[k] - s.a[k];
      rest %= so[k];
      std::int64_t len = in.dims[k];
      if (s.c[0] == 1 && len > 1) {
        // Reflection repeats every 2 * (len - 1) places, because the border value itself is not
        // doubled. For len 4 the period is 6: coordinate -2 becomes 4, which is past the end and
        // folds to 6 - 4 = 2, while -1 becomes 5 and folds to 1. The extra + period is needed
        // because % keeps the sign of a negative i.
        std::int64_t period = 2 * (len - 1);
        i = ((i % period) + period) % period;
        if (i >= len) i = period - i;
      } else {
        // Edge mode repeats the nearest border value. Reflect mode also comes here for an axis of
        // length 1, where the period would be 0 and the modulus undefined.
        i = std::clamp<std::int64_t>(i, 0, len - 1);
      }
      src += i * si[k];
    }
    g.out[0][o] = g.in[0][src];
  }
}

// Takes each output coordinate modulo the input dimension. The repeats are not kept in the step,
// as the output shape already includes them: input {3} tiled to {6} reads offset 4 % 3 = 1 for
// output 4.
template <class T>
void run_tile(const Step&, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  const TensorShape& out = *g.out_shapes[0];
  // plan_tile multiplies each dimension by its repeat, so an empty input has an empty output and
  // there is nothing to write.
  if (in.elements() == 0) return;
  Dims si = row_major_strides(in);
  Dims so = row_major_strides(out);
  std::int64_t n = out.elements();
  std::size_t rank = in.dims.size();
  for (std::int64_t o = 0; o < n; ++o) {
    std::int64_t rest = o, at = 0;
    for (std::size_t k = 0; k < rank; ++k) {
      std::int64_t i = rest / so[k];
      rest %= so[k];
      at += (i % in.dims[k]) * si[k];
    }
    g.out[0][o] = g.in[0][at];
  }
}

// Keeps the upper (s.flag) or lower triangle of the last two axes from diagonal s.axis on.
template <class T>
void run_trilu(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& in = *g.in_shapes[0];
  std::size_t rank = in.dims.size();
  std::int64_t rows = in.dims[rank - 2], cols = in.dims[rank - 1];
  // Leading axes are flattened into a count of matrices. The test for 0 keeps an empty matrix from
  // causing a division by zero.
  std::int64_t mats = rows * cols == 0 ? 0 : in.elements() / (rows * cols);
  for (std::int64_t m = 0; m < mats; ++m)
    for (std::int64_t r = 0; r < rows; ++r)
      for (std::int64_t c = 0; c < cols; ++c) {
        std::int64_t at = (m * rows + r) * cols + c;
        // c - r is the number of the diagonal an element lies on, 0 for the main one and positive
        // above it. For a 3 by 3 matrix with s.flag set and s.axis 1, only (0,1), (0,2) and (1,2)
        // survive.
        bool keep = s.flag ? c - r >= s.axis : c - r <= s.axis;
        g.out[0][at] = keep ? g.in[0][at] : T(0);
      }
}

// Index read from a tensor of indices, checked against the axis length and wrapped when negative.
template <class T>
std::int64_t checked_index(T raw, std::int64_t dim) {
  // The index tensor has the same element type as the data in these kernels, so the float versions
  // receive float indices and the cast drops any fraction. For dim 4, -1 wraps to 3, while 4 and
  // -5 throw.
  auto v = static_cast<std::int64_t>(raw);
  if (v < -dim || v >= dim) throw std::out_of_range(cat("index ", v, " outside 0..", dim - 1));
  return v < 0 ? v + dim : v;
}

// Applies one update to one output value. The codes are positions in the reductions list of
// plan_indexed, so the two must change together.
template <class T>
void combine(T& into, T value, std::int64_t reduction) {
  switch (reduction) {
    case 1:
      into += value;
      break;
    case 2:
      into *= value;
      break;
    case 3:
      into = std::max(into, value);
      break;
    case 4:
      into = std::min(into, value);
      break;
    // Code 0 overwrites, so when several updates hit the same place the last one in index order
    // stays.
    default:
      into = value;
  }
}

// ScatterND: s.axis the reduction (0 none, 1 add, 2 mul, 3 max, 4 min).
template <class T>
void run_scatter_nd(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& data = *g.in_shapes[0];
  const TensorShape& idx = *g.in_shapes[1];
  std::int64_t total = data.elements();
  // The output starts as a full copy of the data, both to keep the places no index names and to
  // give the reductions their starting values.
  std::copy_n(g.in[0], total, g.out[0]);
  auto depth = static_cast<std::size_t>(idx.dims.back());
  Dims strides = row_major_strides(data);
  // Each index tuple fixes the first depth axes, and the remaining axes form a contiguous slice
  // that is updated as a whole. For data {4,5,6} and indices {2,2}, depth is 2, slice is 6 and
  // there are 2 tuples; the tuple (1,3) gives base 1 * 30 + 3 * 6 = 48 and updates values 48 to
  // 53.
  std::int64_t slice = 1;
  for (std::size_t k = depth; k < data.dims.size(); ++k) slice *= data.dims[k];
  std::int64_t tuples = depth == 0 ? 0 : idx.elements() / static_cast<std::int64_t>(depth);
  for (std::int64_t t = 0; t < tuples; ++t) {
    std::int64_t base = 0;
    // Indices are checked as they are used, so an out-of-range one throws after earlier tuples
    // have already been written to the output.
    for (std::size_t k = 0; k < depth; ++k)
      base += checked_index(g.in[1][t * static_cast<std::int64_t>(depth) + static_cast<std::int64_t>(k)],
                            data.dims[k]) *
              strides[k];
    for (std::int64_t e = 0; e < slice; ++e) combine(g.out[0][base + e], g.in[2][t * slice + e], s.axis);
  }
}

// The offset in the data of index element `e`: its own place, with the coordinate along `axis`
// replaced by `index` (already checked against that axis's length).
inline std::int64_t element_offset(std::int64_t e, const Dims& index_strides, const Dims& data_strides,
                                   std::size_t axis, std::int64_t index) {
  // The coordinates are peeled off with the index tensor's strides but summed with the data's,
  // since the two shapes may differ. With index shape {2,3}, data shape {4,5}, axis 0, e = 4 and
  // index 3, the own place is (1,1), the replaced one (3,1), and the offset 3 * 5 + 1 = 16.
  std::int64_t rest = e, at = 0;
  for (std::size_t k = 0; k < index_strides.size(); ++k) {
    const std::int64_t i = rest / index_strides[k];
    rest %= index_strides[k];
    at += (k == axis ? index : i) * data_strides[k];
  }
  return at;
}

// ScatterElements along s.axis; s.a[0] the reduction as for ScatterND.
template <class T>
void run_scatter_elements(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& data = *g.in_shapes[0];
  const TensorShape& idx = *g.in_shapes[1];
  // Places that no index names must keep the data's values, and the reductions combine with them,
  // so the copy comes before any update.
  std::copy_n(g.in[0], data.elements(), g.out[0]);
  Dims sd = row_major_strides(data);
  Dims si = row_major_strides(idx);
  auto axis = static_cast<std::size_t>(s.axis);
  std::int64_t n = idx.elements();
  for (std::int64_t e = 0; e < n; ++e) {
    const std::int64_t at = element_offset(e, si, sd, axis, checked_index(g.in[1][e], data.dims[axis]));
    // Updates have the same shape as the indices, which plan_indexed enforces, so the flat
    // position e serves both.
    combine(g.out[0][at], g.in[2][e], s.a[0]);
  }
}

// The reading counterpart of run_scatter_elements: the same offset calculation, but the output has
// the shape of the indices and is filled in order, so each place is written once.
template <class T>
void run_gather_elements(const Step& s, const KernelArgs<T>& g) {
  const TensorShape& data = *g.in_shapes[0];
  const TensorShape& idx = *g.in_shapes[1];
  Dims sd = row_major_strides(data);
  Dims si = row_major_strides(idx);
  auto axis = static_cast<std::size_t>(s.axis);
  std::int64_t n = idx.elements();
  for (std::int64_t e = 0; e < n; ++e) {
    const std::int64_t at = element_offset(e, si, sd, axis, checked_index(g.in[1][e], data.dims[axis]));
    g.out[0][e] = g.in[0][at];
  }
}

// ---- planning

// Every reshape keeps the number of values.
Result<void> reshaped_to(Planner& p, TensorShape out) {
  // Shared last step of the reshape planners. They only work out a shape; the count check here
  // catches a requested shape that does not fit, such as {2,3} to {4,2}, before any kernel runs.
  const TensorShape& xs = p.x->shape;
  if (out.elements() != xs.elements())
    return p.fail(cat("cannot reshape ", to_string(xs), " to ", to_string(out)));
  return p.output(out, p.x->dtype);
}

// Turns the constant shape input into actual dimensions. For input {2,3,4} and shape {0,-1}, the 0
// copies the 2, known becomes 2 and the -1 becomes 24 / 2 = 12.
Result<void> plan_reshape(Planner& p) {
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  TensorShape out;
  auto dims = p.const_ints(1);
  if (!dims) return Error(dims.error());
  bool allow_zero = p.attr_i("allowzero", 0) != 0;
  std::int64_t known = 1;
  int unknown = -1;
  for (std::size_t k = 0; k < dims->size(); ++k) {
    std::int64_t d = (*dims)[k];
    // Unless allowzero is set, 0 means the input's dimension at the same position, so that
    // position must exist. With allowzero it stays a real 0 and makes known 0.
    if (d == 0 && !allow_zero) {
      if (k >= rank) return p.fail("0 in the shape beyond the input's rank");
      d = xs.dims[k];
    }
    if (d == -1) {
      if (unknown >= 0) return p.fail("more than one -1 in the shape");
      // Only the position is noted, and the -1 pushed below is a placeholder until all other
      // dimensions have been multiplied into known.
      unknown = static_cast<int>(k);
    } else if (d < 0) {
      return p.fail("negative dimension in the shape");
    } else {
      known *= d;
    }
    out.dims.push_back(d);
  }
  if (unknown >= 0) {
    // If known is 0, no single size can be worked out for the -1, and testing it first also keeps
    // the modulus from dividing by zero.
    if (known == 0 || xs.elements() % known != 0) return p.fail("the shape does not fit the input");
    out.dims[static_cast<std::size_t>(unknown)] = xs.elements() / known;
  }
  return reshaped_to(p, std::move(out));
}

// Folds the shape to two dimensions, split before the axis: {2,3,4} with axis 2 gives {6,4}.
Result<void> plan_flatten(Planner& p) {
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  TensorShape out;
  auto axis = p.attr_i("axis", 1);
  if (axis < 0) axis += static_cast<std::int64_t>(rank);
  // The rank itself is a valid axis here: it puts everything in the first dimension and leaves the
  // second as the empty product 1. Axis 0 does the opposite.
  if (axis < 0 || axis > static_cast<std::int64_t>(rank)) return p.fail("axis outside the rank");
  std::int64_t outer = 1;
  for (std::int64_t k = 0; k < axis; ++k) outer *= xs.dims[static_cast<std::size_t>(k)];
  // A zero dimension before the axis makes outer 0; the second dimension is then set to 0 rather
  // than divided out.
  out.dims = {outer, outer == 0 ? 0 : xs.elements() / outer};
  return reshaped_to(p, std::move(out));
}

// Drops the named axes, each of which must have length 1. {1,3,1} with axes {0} becomes {3,1}.
Result<void> plan_squeeze(Planner& p) {
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  TensorShape out;
  auto given = p.ints_attr_or_input("axes", 1);
  if (!given) return Error(given.error());
  Ints axes = given->value_or(Ints{});
  std::set<std::int64_t> drop;
  for (auto a : axes) {
    auto k = p.axis_in(a, rank);
    if (!k) return Error(k.error());
    if (xs.dims[static_cast<std::size_t>(*k)] != 1) return p.fail("squeezing an axis that is not 1");
    drop.insert(*k);
  }
  for (std::size_t k = 0; k < rank; ++k)
    if (axes.empty() ? xs.dims[k] != 1 : !drop.contains(static_cast<std::int64_t>(k)))
      out.dims.push_back(xs.dims[k]);
  return reshaped_to(p, std::move(out));
}

Result<void> plan_unsqueeze(Planner& p) {
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  TensorShape out;
  auto given = p.ints_attr_or_input("axes", 1);
  if (!given) return Error(given.error());
  Ints axes = given->value_or(Ints{});
  // Axes count positions in the output, not the input, so they are checked against the larger
  // rank. {3,4} with axes {0,3} becomes {1,3,4,1}.
  std::size_t out_rank = rank + axes.size();
  std::set<std::int64_t> add;
  for (auto a : axes) {
    auto k = p.axis_in(a, out_rank);
    if (!k) return Error(k.error());
    add.insert(*k);
  }
  // A repeated axis would leave more free positions than the input has dimensions, and from would
  // run past the end of xs.dims below.
  if (add.size() != axes.size()) return p.fail("an axis given twice");
  std::size_t from = 0;
  for (std::size_t k = 0; k < out_rank; ++k)
    out.dims.push_back(add.contains(static_cast<std::int64_t>(k)) ? 1 : xs.dims[from++]);
  return reshaped_to(p, std::move(out));
}

Result<void> plan_transpose(Planner& p) {
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  Ints perm = p.attr_ints("perm").value_or(Ints{});
  // Without a perm the axes are reversed. The loop tests k before lowering it, so the unsigned
  // counter stops correctly at 0.
  if (perm.empty())
    for (std::size_t k = rank; k-- > 0;) perm.push_back(static_cast<std::int64_t>(k));
  if (perm.size() != rank) return p.fail("perm of the wrong length");
  TensorShape out;
  std::vector<bool> seen(rank, false);
  for (auto from : perm) {
    // With the length already equal to the rank, having no repeats and no values out of range is
    // enough to prove a permutation.
    if (from < 0 || from >= static_cast<std::int64_t>(rank) || seen[static_cast<std::size_t>(from)])
      return p.fail("perm is not a permutation");
    seen[static_cast<std::size_t>(from)] = true;
    out.dims.push_back(xs.dims[static_cast<std::size_t>(from)]);
  }
  s.a = perm;
  return p.output(out, xt);
}

// Resolves starts, ends and steps into one start and one step per input axis for run_slice, and
// counts the elements. All of them must be known at planning time, as the output shape depends on
// them.
Result<void> plan_slice(Planner& p) {
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  auto starts = p.const_ints(1);
  if (!starts) return Error(starts.error());
  auto ends = p.const_ints(2);
  if (!ends) return Error(ends.error());
  auto given_axes = p.ints_attr_or_input("", 3);
  if (!given_axes) return Error(given_axes.error());
  auto given_steps = p.ints_attr_or_input("", 4);
  if (!given_steps) return Error(given_steps.error());
  Ints axes = given_axes->value_or(Ints{});
  // Without axes, the starts apply to the leading axes in order. An axes list that is given but
  // empty is kept as it is.
  if (!*given_axes)
    for (std::size_t k = 0; k < starts->size(); ++k) axes.push_back(static_cast<std::int64_t>(k));
  Ints steps = given_steps->value_or(Ints(starts->size(), 1));
  if (ends->size() != starts->size() || axes.size() != starts->size() || steps.size() != starts->size())
    return p.fail("starts, ends, axes and steps of different lengths");
  // Axes that are not named keep start 0, step 1 and their full length.
  s.a.assign(rank, 0);
  s.b.assign(rank, 1);
  TensorShape out = xs;
  for (std::size_t k = 0; k < axes.size(); ++k) {
    auto axis = p.axis_in(axes[k], rank);
    if (!axis) return Error(axis.error());
    auto a = static_cast<std::size_t>(*axis);
    std::int64_t dim = xs.dims[a];
    std::int64_t step = steps[k];
    if (step == 0) return p.fail("step 0");
    std::int64_t start = (*starts)[k];
    std::int64_t end = (*ends)[k];
    if (start < 0) start = start < -dim ? 0 : start + dim;
    // An end before the first element becomes -1, not 0, so that a backward slice can include
    // element 0. A forward slice clamps it to 0 just below.
    if (end < 0) end = end < -dim ? -1 : end + dim;
    if (step > 0) {
      start = std::clamp<std::int64_t>(start, 0, dim);
      end = std::clamp<std::int64_t>(end, 0, dim);
      // Rounds up, so a last partial step still counts: start 1, end 6, step 2 gives (5 + 1) / 2 =
      // 3 elements, at 1, 3 and 5.
      out.dims[a] = end > start ? (end - start + step - 1) / step : 0;
    } else {
      start = std::clamp<std::int64_t>(start, 0, dim - 1);
      end = std::clamp<std::int64_t>(end, -1, dim - 1);
      // The same rounding for a negative step. Length 5, start 4, end -1 after clamping and step
      // -2 give (4 + 1 + 2 - 1) / 2 = 3 elements, at 4, 2 and 0.
      out.dims[a] = start > end ? (start - end - step - 1) / -step : 0;
    }
    // A start clamped to dim lies one past the end; an empty axis uses 0 instead, so it adds
    // nothing to the base offset.
    s.a[a] = out.dims[a] > 0 ? start : 0;
    s.b[a] = step;
  }
  return p.output(out, xt);
}

Result<void> plan_gather(Planner& p) {
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  auto axis = p.axis_in(p.attr_i("axis", 0), rank);
  if (!axis) return Error(axis.error());
  auto idx = p.required(1);
  if (!idx) return Error(idx.error());
  // The indices must be constant. They are checked and wrapped here once and stored in the step,
  // which is why run_gather reads only the data tensor.
  auto values = p.const_ints(1);
  if (!values) return Error(values.error());
  std::int64_t dim = xs.dims[static_cast<std::size_t>(*axis)];
  for (auto& v : *values) {
    if (v < -dim || v >= dim) return p.fail(cat("index ", v, " outside 0..", dim - 1));
    if (v < 0) v += dim;
  }
  s.a = *values;
  s.axis = *axis;
  TensorShape out;
  // The index shape takes the place of the gathered axis: data {3,4,5}, axis 1 and indices {2,2}
  // give {3,2,2,5}. A scalar index adds no dimension, so the axis disappears.
  for (std::int64_t k = 0; k < *axis; ++k) out.dims.push_back(xs.dims[static_cast<std::size_t>(k)]);
  for (auto d : (*idx)->shape.dims) out.dims.push_back(d);
  for (std::size_t k = static_cast<std::size_t>(*axis) + 1; k < rank; ++k) out.dims.push_back(xs.dims[k]);
  return p.output(out, xt);
}

Result<void> plan_concat(Planner& p) {
  const Node& node = p.node();
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  auto axis = p.axis_in(p.attr_i("axis", 0), rank);
  if (!axis) return Error(axis.error());
  s.axis = *axis;
  TensorShape out = xs;
  // A single f32 input makes the whole output f32, wherever it stands in the list; otherwise the
  // first input's type is kept.
  bool any_float = xt == DType::f32;
  for (std::size_t k = 1; k < node.inputs.size(); ++k) {
    auto v = p.required(k);
    if (!v) return Error(v.error());
    const TensorShape& vs = (*v)->shape;
    if (vs.dims.size() != rank) return p.fail("inputs of different ranks");
    for (std::size_t d = 0; d < rank; ++d)
      if (d != static_cast<std::size_t>(*axis) && vs.dims[d] != xs.dims[d])
        return p.fail("inputs of different shapes");
    // Lengths add up along the axis, so {2,3} and {4,3} on axis 0 give {6,3}. The inputs are
    // appended in node order, the order in which run_concat lays them out.
    out.dims[static_cast<std::size_t>(*axis)] += vs.dims[static_cast<std::size_t>(*axis)];
    s.inputs.push_back(p.id_of(node.inputs[k]));
    any_float = any_float || (*v)->dtype == DType::f32;
  }
  return p.output(out, any_float ? DType::f32 : xt);
}

Result<void> plan_split(Planner& p) {
  const Node& node = p.node();
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  auto axis = p.axis_in(p.attr_i("axis", 0), rank);
  if (!axis) return Error(axis.error());
  s.axis = *axis;
  std::int64_t dim = xs.dims[static_cast<std::size_t>(*axis)];
  auto given = p.ints_attr_or_input("split", 1);
  if (!given) return Error(given.error());
  Ints sizes = given->value_or(Ints{});
  if (!*given) {
    auto parts =
        static_cast<std::int64_t>(p.attr_i("num_outputs", static_cast<std::int64_t>(node.outputs.size())));
    // Without explicit sizes the parts are equal, rounded up, and the last one takes what is left:
    // 7 in 3 parts gives 3, 3, 1.
    std::int64_t each = (dim + parts - 1) / parts;
    for (std::int64_t k = 0; k < parts; ++k) sizes.push_back(std::min(each, dim - k * each));
  }
  std::int64_t total = 0;
  for (auto v : sizes) total += v;
  bool negative = std::any_of(sizes.begin(), sizes.end(), [](std::int64_t v) { return v < 0; });
  // Also catches default sizes that run out too early: 5 in 4 parts gives 2, 2, 1, -1, which the
  // negative test rejects.
  if (negative || total != dim || sizes.size() != node.outputs.size())
    return p.fail("split sizes do not fit the axis");
  // One output per size, in the order run_split steps through them.
  for (auto v : sizes) {
    TensorShape out = xs;
    out.dims[static_cast<std::size_t>(*axis)] = v;
    p.output(out, xt);
  }
  return {};
}

Result<void> plan_pad(Planner& p) {
  const Node& node = p.node();
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  auto pads = p.const_ints(1);
  if (!pads) return Error(pads.error());
  std::string mode = p.attr_s("mode");
  // These codes are what run_pad branches on; -1 marks an unknown mode and is refused right away.
  s.c = {mode.empty() || mode == "constant" ? 0 : mode == "reflect" ? 1 : mode == "edge" ? 2 : -1};
  if (s.c[0] < 0) return p.fail("pad mode " + mode + " is not supported");
  auto given = p.ints_attr_or_input("", 3);
  if (!given) return Error(given.error());
  Ints axes = given->value_or(Ints{});
  if (!*given)
    for (std::size_t k = 0; k < rank; ++k) axes.push_back(static_cast<std::int64_t>(k));
  // The list holds all begin pads first and then all end pads, in the order of axes, so the end
  // pad of entry k is at k + axes.size().
  if (pads->size() != 2 * axes.size()) return p.fail("pads of the wrong length");
  s.a.assign(rank, 0);
  s.b.assign(rank, 0);
  for (std::size_t k = 0; k < axes.size(); ++k) {
    auto axis = p.axis_in(axes[k], rank);
    if (!axis) return Error(axis.error());
    s.a[static_cast<std::size_t>(*axis)] = (*pads)[k];
    s.b[static_cast<std::size_t>(*axis)] = (*pads)[k + axes.size()];
  }
  if (node.inputs.size() > 2 && !node.inputs[2].empty()) {
    auto v = p.required(2);
    if (!v) return Error(v.error());
    // The fill value is stored in the step, so it has to be known at planning time. It passes
    // through float even for integer data, and run_pad casts it back.
    if (!(*v)->constant) return p.fail("pad value must be constant");
    const Const& c = *(*v)->constant;
    s.value =
        c.dtype == DType::f32 ? (c.f.empty() ? 0.0f : c.f[0]) : static_cast<float>(c.i.empty() ? 0 : c.i[0]);
  }
  TensorShape out = xs;
  for (std::size_t k = 0; k < rank; ++k) {
    out.dims[k] += s.a[k] + s.b[k];
    if (out.dims[k] < 0) return p.fail("pads crop more than the input holds");
    // Reflection can use at most length - 1 values, as the border is not repeated: length 4 allows
    // pads up to 3. The second condition lets an axis of length 0 pass when it has no pads.
    if (s.c[0] == 1 && (s.a[k] >= xs.dims[k] || s.b[k] >= xs.dims[k]) && (s.a[k] > 0 || s.b[k] > 0))
      return p.fail("reflect pads as long as the input");
  }
  return p.output(out, xt);
}

Result<void> plan_expand(Planner& p) {
  const TensorShape& xs = p.x->shape;
  const DType xt = p.x->dtype;
  auto dims = p.const_ints(1);
  if (!dims) return Error(dims.error());
  // The result is the broadcast of both shapes, not simply the requested one, so a requested 1
  // keeps a larger input dimension: {3,1} with {1,4} gives {3,4}.
  auto out = broadcast(xs, TensorShape{*dims});
  if (!out) return p.fail(out.error());
  return p.output(*out, xt);
}

Result<void> plan_tile(Planner& p) {
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  auto repeats = p.const_ints(1);
  if (!repeats) return Error(repeats.error());
  if (repeats->size() != rank) return p.fail("repeats of the wrong length");
  TensorShape out = xs;
  for (std::size_t k = 0; k < rank; ++k) {
    if ((*repeats)[k] < 0) return p.fail("negative repeats");
    // A repeat of 0 is allowed and gives an empty output.
    out.dims[k] *= (*repeats)[k];
  }
  return p.output(out, xt);
}

// Plans ScatterND, ScatterElements and GatherElements together, as they share the index input and
// the reduction. Unlike plan_gather it needs only the shape of the indices; their values are read
// at run time, where checked_index tests them.
Result<void> plan_indexed(Planner& p) {
  const Node& node = p.node();
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  auto idx = p.required(1);
  if (!idx) return Error(idx.error());
  s.inputs.push_back(p.id_of(node.inputs[1]));
  const TensorShape& is = (*idx)->shape;
  std::string reduction = p.attr_s("reduction");
  const std::vector<std::string> reductions = {"none", "add", "mul", "max", "min"};
  auto found = std::find(reductions.begin(), reductions.end(), reduction.empty() ? "none" : reduction);
  if (found == reductions.end()) return p.fail("reduction " + reduction + " is not supported");
  // The position in the list is the code that combine switches on, so the order of the names
  // matters.
  std::int64_t reduce = found - reductions.begin();
  if (s.op == Op::scatter_nd) {
    auto upd = p.required(2);
    if (!upd) return Error(upd.error());
    s.inputs.push_back(p.id_of(node.inputs[2]));
    // ScatterND has no axis, so s.axis carries the reduction; ScatterElements needs s.axis for the
    // real axis and puts the reduction in s.a.
    s.axis = reduce;
    // The last index dimension is the tuple length. It must lie between 1 and the rank, which
    // run_scatter_nd relies on when it looks up data.dims[k] for each part of a tuple.
    if (is.dims.empty() || is.dims.back() < 1 || static_cast<std::size_t>(is.dims.back()) > rank)
      return p.fail("indices of an unusable shape");
    // updates: indices' leading dims, then the data dims the index tuples do not cover.
    TensorShape want{Ints(is.dims.begin(), is.dims.end() - 1)};
    // For data {4,5,6} and indices {2,2} this gives {2,6}: two tuples, each updating a slice of 6.
    for (auto k = static_cast<std::size_t>(is.dims.back()); k < rank; ++k) want.dims.push_back(xs.dims[k]);
    if ((*upd)->shape != want)
      return p.fail(cat("updates of shape ", to_string((*upd)->shape), ", ", to_string(want), " expected"));
    p.shapes.push_back(xs);
  } else {
    auto axis = p.axis_in(p.attr_i("axis", 0), rank);
    if (!axis) return Error(axis.error());
    s.axis = *axis;
    if (is.dims.size() != rank) return p.fail("indices of another rank than the data");
    // Off the axis an element keeps its own coordinate, so the indices may be smaller than the
    // data there but not larger. Along the axis they may have any length, as the coordinate comes
    // from the index value.
    for (std::size_t k = 0; k < rank; ++k)
      if (k != static_cast<std::size_t>(*axis) && is.dims[k] > xs.dims[k])
        return p.fail("indices larger than the data");
    if (s.op == Op::scatter_elements) {
      auto upd = p.required(2);
      if (!upd) return Error(upd.error());
      if ((*upd)->shape != is) return p.fail("updates and indices of different shapes");
      s.inputs.push_back(p.id_of(node.inputs[2]));
      s.a = {reduce};
      p.shapes.push_back(xs);
    } else {
      p.shapes.push_back(is);
    }
  }
  // Both branches have added exactly one shape by now, and this adds the type that goes with it.
  p.dtypes.push_back(xt);
  return {};
}

Result<void> plan_trilu(Planner& p) {
  Step& s = p.step;
  const TensorShape& xs = p.x->shape;
  const std::size_t rank = xs.dims.size();
  const DType xt = p.x->dtype;
  if (rank < 2) return p.fail("input of rank below 2");
  auto k = p.const_scalar(1, 0.0f);
  if (!k) return Error(k.error());
  // s.axis holds the number of the diagonal, not an axis; it may be negative, and it is 0 when the
  // input is absent.
  s.axis = static_cast<std::int64_t>(*k);
  s.flag = p.attr_i("upper", 1) != 0;
  return p.output(xs, xt);
}

}  // namespace

// Ties each operator name to its planner and to its float and int64 kernels. A planner and its
// kernels must agree on what the step fields mean, as s.a, s.b, s.c and s.axis have a different
// use in each operator.
void add_shape_ops(OpTable& table, const FastKernelSet& fast) {
  // The four reshape operators differ only in how they plan the shape, so they share one set of
  // copy kernels.
  const StepKernels copy{run_copy<float>, run_copy<std::int64_t>, fast.unary};
  table.add({"Reshape", Op::reshape, plan_reshape}, copy);
  table.add({"Flatten", Op::reshape, plan_flatten}, copy);
  table.add({"Squeeze", Op::reshape, plan_squeeze}, copy);
  table.add({"Unsqueeze", Op::reshape, plan_unsqueeze}, copy);
  table.add({"Transpose", Op::transpose, plan_transpose},
            {run_transpose<float>, run_transpose<std::int64_t>});
  table.add({"Slice", Op::slice, plan_slice}, {run_slice<float>, run_slice<std::int64_t>});
  table.add({"Gather", Op::gather, plan_gather}, {run_gather<float>, run_gather<std::int64_t>});
  table.add({"Concat", Op::concat, plan_concat}, {run_concat<float>, run_concat<std::int64_t>});
  table.add({"Split", Op::split, plan_split}, {run_split<float>, run_split<std::int64_t>});
  table.add({"Pad", Op::pad, plan_pad}, {run_pad<float>, run_pad<std::int64_t>});
  table.add({"Expand", Op::expand, plan_expand}, {run_expand<float>, run_expand<std::int64_t>});
  table.add({"Tile", Op::tile, plan_tile}, {run_tile<float>, run_tile<std::int64_t>});
  // plan_indexed tells its three operators apart by s.op, so the Op value given here decides which
  // branch it takes.
  table.add({"ScatterND", Op::scatter_nd, plan_indexed},
            {run_scatter_nd<float>, run_scatter_nd<std::int64_t>});
  table.add({"ScatterElements", Op::scatter_elements, plan_indexed},
            {run_scatter_elements<float>, run_scatter_elements<std::int64_t>});
  table.add({"GatherElements", Op::gather_elements, plan_indexed},
            {run_gather_elements<float>, run_gather_elements<std::int64_t>});
  table.add({"Trilu", Op::trilu, plan_trilu}, {run_trilu<float>, run_trilu<std::int64_t>});
}

}  // namespace tamrix::graph
