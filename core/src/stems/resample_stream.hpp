#pragma once
// A stereo song converted to another rate while its samples are still arriving (from a
// decoder): the outputs whose filter reads only input already in are converted on workers
// beside the producer, the rest once the input has ended, so the conversion ends soon after
// the input does instead of starting then. Every output sample is the one resample_all gives
// for the whole input.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tamrix::stems {

// Room at the end of the input for the frames of one append: a value per frame for each side.
struct StereoRoom {
  std::span<float> left;
  std::span<float> right;
};

// Where the producer puts the input; used from the producer's own task only.
class ResampleInflow {
 public:
  struct State;
  explicit ResampleInflow(State& state) : state_(state) {}

  // The input's rate, once, before the first append.
  void start(std::uint32_t from_rate);
  // About `frames` more frames are coming: room is made ahead. Changes no content.
  void reserve(std::size_t frames);
  // Room for `frames` more frames, to be filled before the next call; nothing reads them until
  // commit. Frames appended and never committed are not part of the input.
  StereoRoom append(std::size_t frames);
  // The frames of the last append are in.
  void commit();

 private:
  State& state_;
};

// The song at the new rate: round(frames x to_rate / from_rate) samples a side (the input
// itself when the rates are equal), with the input's rate and length.
struct ResampledStereo {
  std::vector<float> left;
  std::vector<float> right;
  std::uint32_t from_rate = 0;
  std::size_t input_frames = 0;
};

using ResampleProducer = std::function<std::expected<void, std::string>(ResampleInflow&)>;

// Runs `produce` on one task and the conversion on `workers` - 1 more beside it (at least one;
// see run_tasks: without threads they run after the producer, which then converts alone), and
// on the producer's task too once the input has ended. Errors: the producer's own text;
// "resample: target rate 0"; "resample: source rate 0" when frames came without a rate above 0;
// "out of memory".
std::expected<ResampledStereo, std::string> resample_arriving(std::uint32_t to_rate, std::size_t workers,
                                                              const ResampleProducer& produce);

}  // namespace tamrix::stems
