#include "stems/resample_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "stems/resample.hpp"
#include "stems/workers.hpp"

namespace tamrix::stems {
namespace {

// Outputs a side converted at a time (a few milliseconds of work on one core).
constexpr std::size_t kPieceOutputs = 16'384;
// The input's first room when no length was announced, doubled whenever it runs out.
constexpr std::size_t kFirstRoomFrames = std::size_t{1} << 20;

}  // namespace

// Shared by the producer and the converters, under `lock`. The input and output vectors are
// resized under the lock; their storage moves only while no piece is being converted, so a
// converter reads the input and writes its outputs through pointers taken with its piece. It
// reads only committed frames and writes only the outputs of its piece, which no resize
// touches.
struct ResampleInflow::State {
  std::mutex lock;
  std::condition_variable work;  // converters: outputs to take, or the end
  std::condition_variable idle;  // the producer: no piece in flight
  std::uint32_t to_rate = 0;
  std::uint32_t from_rate = 0;
  bool started = false;
  std::optional<Resampler> resampler;  // when the rates differ
  std::vector<float> in[2];            // the frames appended
  std::size_t ready = 0;               // of which committed
  std::vector<float> out[2];           // at least as long as the outputs of the frames appended
  std::size_t taken = 0;               // outputs handed to converters
  std::size_t in_flight = 0;           // pieces being converted
  std::size_t total = 0;               // every output, once the input has ended
  bool ended = false;
  bool failed = false;
  std::string error;

  // The outputs a converter may take now: those that read committed frames only.
  std::size_t limit() const {
    if (!resampler) return 0;
    return ended ? total : resampler->outputs_known(ready);
  }

  // Capacity for `frames` input frames and their outputs, waiting for the pieces in flight
  // when the storage has to move.
  void make_room(std::unique_lock<std::mutex>& hold, std::size_t frames) {
    const std::size_t outputs = resampler ? resampler->output_length(frames) : 0;
    if (frames <= in[0].capacity() && outputs <= out[0].capacity()) return;
    idle.wait(hold, [this] { return in_flight == 0; });
    for (std::vector<float>& side : in) side.reserve(frames);
    for (std::vector<float>& side : out) side.reserve(outputs);
  }
};

void ResampleInflow::start(std::uint32_t from_rate) {
  State& s = state_;
  std::unique_lock hold(s.lock);
  if (s.started) return;
  s.started = true;
  s.from_rate = from_rate;
  if (from_rate == 0 || from_rate == s.to_rate) return;
  auto made = Resampler::make(from_rate, s.to_rate);
  if (!made) return;  // both rates are above 0 and differ: cannot fail
  s.resampler.emplace(std::move(*made));
  // Frames appended before the rate was known get their outputs' room now.
  s.make_room(hold, s.in[0].capacity());
  const std::size_t outputs = s.resampler->output_length(s.in[0].size());
  for (std::vector<float>& side : s.out) side.resize(outputs);
}

void ResampleInflow::reserve(std::size_t frames) {
  State& s = state_;
  std::unique_lock hold(s.lock);
  s.make_room(hold, s.in[0].size() + frames);
}

StereoRoom ResampleInflow::append(std::size_t frames) {
  State& s = state_;
  std::unique_lock hold(s.lock);
  const std::size_t at = s.in[0].size();
  const std::size_t need = at + frames;
  if (need > s.in[0].capacity())
    s.make_room(hold, std::max({need, 2 * s.in[0].capacity(), kFirstRoomFrames}));
  for (std::vector<float>& side : s.in) side.resize(need);
  if (s.resampler) {
    const std::size_t outputs = s.resampler->output_length(need);
    for (std::vector<float>& side : s.out) side.resize(std::max(side.size(), outputs));
  }
  return {std::span<float>(s.in[0].data() + at, frames), std::span<float>(s.in[1].data() + at, frames)};
}

void ResampleInflow::commit() {
  State& s = state_;
  std::size_t pieces = 0;
  {
    std::lock_guard hold(s.lock);
    s.ready = s.in[0].size();
    const std::size_t limit = s.limit();
    pieces = limit > s.taken ? (limit - s.taken) / kPieceOutputs : 0;
  }
  // Wake only as many converters as there are whole pieces to take: a decoder commits every few
  // milliseconds, most often with less than a piece.
  for (std::size_t i = 0; i < std::min(pieces, kMaxWorkers); ++i) s.work.notify_one();
}

namespace {

using State = ResampleInflow::State;

// Takes the next piece of outputs whenever there is one, until every output is converted (or
// the producer failed).
void convert_pieces(State& s) {
  std::unique_lock hold(s.lock);
  for (;;) {
    if (s.failed) return;
    const std::size_t limit = s.limit();
    if (s.taken < limit) {
      const std::size_t begin = s.taken;
      const std::size_t end = std::min(limit, begin + kPieceOutputs);
      s.taken = end;
      ++s.in_flight;
      const std::size_t length = s.ready;
      const std::span<const float> left(s.in[0].data(), length);
      const std::span<const float> right(s.in[1].data(), length);
      float* const out_left = s.out[0].data() + begin;
      float* const out_right = s.out[1].data() + begin;
      const Resampler& rs = *s.resampler;
      hold.unlock();
      rs.convert(left, begin, end, out_left);
      rs.convert(right, begin, end, out_right);
      hold.lock();
      if (--s.in_flight == 0) s.idle.notify_all();
      continue;
    }
    if (s.ended) return;
    s.work.wait(hold);
  }
}

// The producer's end: the uncommitted frames dropped, the outputs counted, every converter woken.
void end_input(State& s, const std::expected<void, std::string>& produced) {
  {
    std::lock_guard hold(s.lock);
    if (!produced) {
      s.failed = true;
    } else if (s.ready > 0 && (!s.started || s.from_rate == 0)) {
      s.failed = true;
      s.error = "resample: source rate 0";
    } else {
      // Shrinking leaves the committed frames where they are.
      for (std::vector<float>& side : s.in) side.resize(s.ready);
      s.total = s.resampler && s.ready > 0 ? s.resampler->output_length(s.ready) : 0;
    }
    s.ended = true;
  }
  s.work.notify_all();
}

std::expected<void, std::string> run_producer(const ResampleProducer& produce, ResampleInflow& inflow) {
  try {
    return produce(inflow);
  } catch (...) {
    return std::unexpected(fault_text(std::current_exception()));
  }
}

}  // namespace

std::expected<ResampledStereo, std::string> resample_arriving(std::uint32_t to_rate, std::size_t workers,
                                                              const ResampleProducer& produce) {
  if (to_rate == 0) return std::unexpected(std::string("resample: target rate 0"));
  State s;
  s.to_rate = to_rate;
  ResampleInflow inflow(s);
  const std::size_t converters = std::max<std::size_t>(worker_count(workers), 2) - 1;
  std::expected<void, std::string> produced;
  run_tasks(converters + 1, [&](std::size_t k) {
    if (k == 0) {
      produced = run_producer(produce, inflow);
      end_input(s, produced);
    }
    convert_pieces(s);
  });
  if (!produced) return std::unexpected(std::move(produced.error()));
  if (!s.error.empty()) return std::unexpected(std::move(s.error));

  ResampledStereo song;
  song.from_rate = s.from_rate;
  song.input_frames = s.ready;
  std::vector<float>* const sides = s.resampler ? s.out : s.in;
  for (std::vector<float>* side : {&sides[0], &sides[1]}) side->resize(s.resampler ? s.total : s.ready);
  song.left = std::move(sides[0]);
  song.right = std::move(sides[1]);
  return song;
}

}  // namespace tamrix::stems
