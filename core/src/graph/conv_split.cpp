// Convolutions on many threads with the bytes of one thread.
//
// oneDNN's gemm-based convolution made for many threads may cut the sum over the input channels
// between the threads, which changes the last bits of most output values. A run on many threads
// cuts the output into pieces along one axis instead (the batch, or an outer spatial axis) and
// computes each piece with a one-thread primitive made for its own slice of the input: the rows
// its kernel reaches, with the step's padding only at the true edges. Each output value is then
// a sum of the same terms. The order they are added in is oneDNN's choice per shape, though: for
// some slice shapes it blocks the input channels differently, and the last bits change. So a cut
// is kept only when a trial on made-up input gives every output byte of the step's one-thread
// primitive; the next cut is tried otherwise, and a step no cut keeps stays on one thread. The
// cuts do not depend on the thread count, so one trial per step serves every count.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "graph/plan.hpp"

namespace tamrix::graph {

namespace {

using dnnl::memory;

// Pieces of at least this many multiply-adds (about a tenth of a millisecond on one core), and
// at most this many: 24 share out evenly over 2, 3, 4, 6 and 8 threads and keep six in seven
// busy on 5 or 7, and each is still a sizeable product.
constexpr double kPieceWork = 1 << 20;
constexpr int kMostPieces = 24;

std::int64_t product(const memory::dims& d, std::size_t from, std::size_t to) {
  std::int64_t n = 1;
  for (std::size_t k = from; k < to; ++k) n *= d[k];
  return n;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

memory::desc plain(const memory::dims& dims) {
  std::vector<std::int64_t> d(dims.begin(), dims.end());
  const auto strides = row_major_strides(TensorShape{d});
  return memory::desc(dims, memory::data_type::f32, memory::dims(strides.begin(), strides.end()));
}

struct Geometry {
  bool transposed = false;
  memory::dims src, dst, weights;
  memory::dims stride, dilate, pad_l, pad_r;  // dilate in oneDNN's terms
  double work = 0;                            // multiply-adds of the whole step
};

Geometry geometry_of(const Step& s) {
  Geometry g;
  g.transposed = s.op == Op::conv_transpose;
  g.src = s.src_md.dims();
  g.dst = s.dst_md.dims();
  g.weights = s.weights_md.dims();
  const auto spatial = static_cast<std::ptrdiff_t>(g.src.size() - 2);
  g.stride.assign(s.a.begin(), s.a.end());
  for (auto d : s.b) g.dilate.push_back(d - 1);
  g.pad_l.assign(s.c.begin(), s.c.begin() + spatial);
  g.pad_r.assign(s.c.begin() + spatial, s.c.end());
  // A convolution's output value sums (weights / output channels) products; a transposed one
  // spreads each input value over (weights / input channels) outputs.
  const double weights = static_cast<double>(product(g.weights, 0, g.weights.size()));
  const memory::dims& per = g.transposed ? g.src : g.dst;
  g.work = static_cast<double>(product(per, 0, per.size())) * weights / static_cast<double>(per[1]);
  return g;
}

// The pieces of `n` along `axis`, with their one-thread primitives; empty when a piece would
// read nothing or oneDNN refuses its shape.
std::shared_ptr<ConvSplit> cut(const Step& s, const Geometry& g, const dnnl::engine& engine, int axis, int n) {
  auto split = std::make_shared<ConvSplit>();
  split->axis = axis;
  const auto a = static_cast<std::size_t>(axis);
  const std::int64_t out_rows = g.dst[a], in_rows = g.src[a];
  const memory::desc any_weights(g.weights, memory::data_type::f32, memory::format_tag::any);
  const memory::desc bias = s.bias.empty() ? memory::desc() : s.bias_md;
  for (int k = 0; k < n; ++k) {
    ConvPiece piece;
    piece.out_begin = out_rows * k / n;
    piece.out_end = out_rows * (k + 1) / n;
    if (piece.out_begin == piece.out_end) continue;
    memory::dims pad_l = g.pad_l, pad_r = g.pad_r;
    if (axis == 0) {
      piece.in_begin = piece.out_begin;
      piece.in_end = piece.out_end;
    } else {
      const std::size_t d = a - 2;
      const std::int64_t stride = g.stride[d], pad = g.pad_l[d];
      const std::int64_t reach = (g.weights[g.weights.size() - g.src.size() + a] - 1) * (g.dilate[d] + 1) + 1;
      if (!g.transposed) {
        // Output row o reads input rows o * stride - pad onwards, over the kernel's reach.
        const std::int64_t lo = piece.out_begin * stride - pad;
        const std::int64_t hi = (piece.out_end - 1) * stride - pad + reach;
        piece.in_begin = std::max<std::int64_t>(0, lo);
        piece.in_end = std::min(in_rows, hi);
        pad_l[d] = piece.in_begin - lo;
        pad_r[d] = hi - piece.in_end;
      } else {
        // Input row i adds to output rows i * stride - pad onwards, over the kernel's reach: the
        // piece takes every input row that adds to its outputs, and its padding crops the rest.
        piece.in_begin = std::max<std::int64_t>(0, -floor_div(-(piece.out_begin + pad - reach + 1), stride));
        piece.in_end = std::min(in_rows, floor_div(piece.out_end - 1 + pad, stride) + 1);
        pad_l[d] = piece.out_begin + pad - piece.in_begin * stride;
        pad_r[d] = (piece.in_end - 1) * stride + reach - (piece.out_end + pad);
      }
      if (piece.in_end <= piece.in_begin || pad_l[d] < 0 || pad_r[d] < 0) return nullptr;
    }
    memory::dims src = g.src, dst = g.dst;
    src[a] = piece.in_end - piece.in_begin;
    dst[a] = piece.out_end - piece.out_begin;
    piece.src_md = plain(src);
    piece.dst_md = plain(dst);
    try {
      piece.made = make_conv_primitive(engine, g.transposed, piece.src_md, any_weights, bias, piece.dst_md,
                                       g.stride, g.dilate, pad_l, pad_r);
    } catch (const dnnl::error&) {
      return nullptr;
    }
    if (piece.made.weights_md != s.weights_md) {
      piece.weights.assign(piece.made.weights_md.get_size() / sizeof(float) + 1, 0.0f);
      memory from(s.weights_md, engine, const_cast<float*>(s.weights.data()));
      memory to(piece.made.weights_md, engine, piece.weights.data());
      dnnl::stream stream(engine);
      dnnl::reorder(from, to).execute(stream, from, to);
      stream.wait();
    }
    split->scratch_bytes = std::max(split->scratch_bytes, piece.made.scratch_md.get_size());
    if (axis != 0)
      split->buffer_floats =
          std::max(split->buffer_floats, static_cast<std::size_t>(product(src, 0, src.size()) + product(dst, 0, dst.size())));
    split->pieces.push_back(std::move(piece));
  }
  return split->pieces.size() >= 2 ? split : nullptr;
}

std::byte* aligned(const std::unique_ptr<std::byte[]>& bytes) {
  const auto address = reinterpret_cast<std::uintptr_t>(bytes.get());
  return bytes.get() + ((64 - address % 64) % 64);
}

void run_piece(const ConvSplit& split, const ConvPiece& piece, const Step& s, const dnnl::engine& engine,
               dnnl::stream& stream, std::byte* scratch, float* buffer, const float* x, float* y) {
  const memory::dims src = s.src_md.dims(), dst = s.dst_md.dims();
  const auto a = static_cast<std::size_t>(split.axis);
  const float* in = x;
  float* out = y;
  const std::int64_t in_rows = piece.in_end - piece.in_begin, out_rows = piece.out_end - piece.out_begin;
  if (a == 0) {
    in = x + piece.in_begin * product(src, 1, src.size());
    out = y + piece.out_begin * product(dst, 1, dst.size());
  } else {
    // The input slice into the buffer, the output after it.
    const std::int64_t outer = product(src, 0, a), inner = product(src, a + 1, src.size());
    for (std::int64_t o = 0; o < outer; ++o)
      std::memcpy(buffer + o * in_rows * inner, x + (o * src[a] + piece.in_begin) * inner,
                  static_cast<std::size_t>(in_rows * inner) * sizeof(float));
    in = buffer;
    out = buffer + outer * in_rows * inner;
  }
  const auto& weights = piece.weights.empty() ? s.weights : piece.weights;
  std::unordered_map<int, memory> args;
  args.emplace(DNNL_ARG_SRC, memory(piece.src_md, engine, const_cast<float*>(in)));
  args.emplace(DNNL_ARG_WEIGHTS, memory(piece.made.weights_md, engine, const_cast<float*>(weights.data())));
  if (!s.bias.empty()) args.emplace(DNNL_ARG_BIAS, memory(s.bias_md, engine, const_cast<float*>(s.bias.data())));
  args.emplace(DNNL_ARG_DST, memory(piece.dst_md, engine, out));
  if (piece.made.scratch_md.get_size() > 0)
    args.emplace(DNNL_ARG_SCRATCHPAD, memory(piece.made.scratch_md, engine, scratch));
  piece.made.primitive->execute(stream, args);
  stream.wait();
  if (a != 0) {
    const std::int64_t outer = product(dst, 0, a), inner = product(dst, a + 1, dst.size());
    for (std::int64_t o = 0; o < outer; ++o)
      std::memcpy(y + (o * dst[a] + piece.out_begin) * inner, out + o * out_rows * inner,
                  static_cast<std::size_t>(out_rows * inner) * sizeof(float));
  }
}

// Made-up input for the trial: values spread over [-1, 1), the same on every machine.
void fill(std::vector<float>& v) {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (auto& f : v) {
    state += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    f = static_cast<float>(static_cast<double>(z >> 40) / static_cast<double>(1ull << 23) - 1.0);
  }
}

bool is_convolution(const Step& s) { return s.primitive && (s.op == Op::conv || s.op == Op::conv_transpose); }

}  // namespace

void SplitTeam::fit(const dnnl::engine& engine, int members, std::size_t scratch_wanted, std::size_t floats_wanted) {
  if (scratch_wanted > scratch_bytes || floats_wanted > buffer_floats) {
    scratch_bytes = std::max(scratch_bytes, scratch_wanted);
    buffer_floats = std::max(buffer_floats, floats_wanted);
    for (auto& s : scratch) s.reset(new std::byte[scratch_bytes + 64]);
    for (auto& b : buffers) b.reset(new float[std::max<std::size_t>(buffer_floats, 1)]);
  }
  while (streams.size() < static_cast<std::size_t>(members)) {
    streams.emplace_back(engine);
    scratch.emplace_back(new std::byte[scratch_bytes + 64]);
    buffers.emplace_back(new float[std::max<std::size_t>(buffer_floats, 1)]);
  }
}

std::size_t SplitTeam::bytes() const {
  return streams.size() * (scratch_bytes + 64 + std::max<std::size_t>(buffer_floats, 1) * sizeof(float));
}

void run_split(const ConvSplit& split, const Step& step, const dnnl::engine& engine, const float* x, float* y,
               int threads, SplitTeam& team) {
  const int members = std::clamp(threads, 1, static_cast<int>(split.pieces.size()));
  team.fit(engine, members, split.scratch_bytes, split.buffer_floats);
  const int count = omp_get_max_threads();
  std::atomic<std::size_t> next{0};
  std::exception_ptr failed;
  std::mutex failed_lock;
#pragma omp parallel num_threads(members)
  {
    const auto me = static_cast<std::size_t>(omp_get_thread_num());
    // Each piece's primitive is made for one thread and runs on this one.
    omp_set_num_threads(1);
    try {
      for (std::size_t k = next++; k < split.pieces.size(); k = next++)
        run_piece(split, split.pieces[k], step, engine, team.streams[me], aligned(team.scratch[me]),
                  team.buffers[me].get(), x, y);
    } catch (...) {
      std::lock_guard lock(failed_lock);
      if (!failed) failed = std::current_exception();
    }
  }
  omp_set_num_threads(count);
  if (failed) std::rethrow_exception(failed);
}

std::shared_ptr<const ConvSplit> split_convolution(const Step& s, const dnnl::engine& engine) {
  if (!is_convolution(s)) return nullptr;
  const Geometry g = geometry_of(s);
  const int most = static_cast<int>(std::min<double>(kMostPieces, g.work / kPieceWork));
  if (most < 2) return nullptr;
  OmpThreads one(1);
  std::vector<float> x(static_cast<std::size_t>(product(g.src, 0, g.src.size())));
  fill(x);
  const auto outputs = static_cast<std::size_t>(product(g.dst, 0, g.dst.size()));
  std::vector<float> want(outputs), got(outputs);
  {
    std::unordered_map<int, memory> args;
    args.emplace(DNNL_ARG_SRC, memory(s.src_md, engine, x.data()));
    args.emplace(DNNL_ARG_WEIGHTS, memory(s.weights_md, engine, const_cast<float*>(s.weights.data())));
    if (!s.bias.empty()) args.emplace(DNNL_ARG_BIAS, memory(s.bias_md, engine, const_cast<float*>(s.bias.data())));
    args.emplace(DNNL_ARG_DST, memory(s.dst_md, engine, want.data()));
    std::vector<std::byte> scratch(s.scratch_md.get_size() + 64);
    if (s.scratch_md.get_size() > 0) args.emplace(DNNL_ARG_SCRATCHPAD, memory(s.scratch_md, engine, scratch.data()));
    dnnl::stream stream(engine);
    s.primitive->execute(stream, args);
    stream.wait();
  }
  // The batch first (the pieces work in place), then the outer spatial axes; on each, the most
  // pieces the step's size allows, then fewer.
  std::vector<int> axes;
  if (g.src[0] >= 2) axes.push_back(0);
  for (std::size_t a = 2; a < std::min<std::size_t>(g.src.size(), 4); ++a) axes.push_back(static_cast<int>(a));
  for (int axis : axes) {
    std::vector<int> tried;
    for (int n : {most, most * 2 / 3, most / 2}) {
      n = static_cast<int>(std::min<std::int64_t>(n, g.dst[static_cast<std::size_t>(axis)]));
      if (n < 2 || std::find(tried.begin(), tried.end(), n) != tried.end()) continue;
      tried.push_back(n);
      auto split = cut(s, g, engine, axis, n);
      if (!split) continue;
      SplitTeam team;
      std::fill(got.begin(), got.end(), 0.0f);
      run_split(*split, s, engine, x.data(), got.data(), 1, team);
      if (std::memcmp(got.data(), want.data(), outputs * sizeof(float)) == 0) return split;
    }
  }
  return nullptr;
}

const std::vector<std::shared_ptr<const ConvSplit>>& Plan::Impl::conv_splits() const {
  std::call_once(splits_once, [this] {
    splits.assign(steps.size(), nullptr);
    std::vector<std::size_t> todo;
    for (std::size_t k = 0; k < steps.size(); ++k)
      if (is_convolution(steps[k])) todo.push_back(k);
    // The largest first, so the trials end together.
    std::vector<double> work(steps.size(), 0.0);
    for (auto k : todo) work[k] = geometry_of(steps[k]).work;
    std::sort(todo.begin(), todo.end(), [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });
    std::atomic<std::size_t> next{0};
    const auto trials = [&] {
      for (std::size_t i = next++; i < todo.size(); i = next++) {
        try {
          splits[todo[i]] = split_convolution(steps[todo[i]], engine);
        } catch (const std::exception&) {
          // The step keeps its one-thread primitive.
        }
      }
    };
    // Each trial runs on one thread, the steps side by side; at most 8, for the memory of the
    // trials' inputs and outputs.
    const auto helpers = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, todo.size()});
    std::vector<std::jthread> pool;
    for (std::size_t k = 1; k < helpers; ++k) pool.emplace_back(trials);
    trials();
  });
  return splits;
}

std::vector<int> Plan::convolution_pieces() const {
  std::vector<int> pieces;
  const auto& splits = impl_->conv_splits();
  for (std::size_t k = 0; k < impl_->steps.size(); ++k)
    if (is_convolution(impl_->steps[k]))
      pieces.push_back(splits[k] ? static_cast<int>(splits[k]->pieces.size()) : 0);
  return pieces;
}

}  // namespace tamrix::graph
