/*
 * Turns interleaved chunks into plain float vectors, either one averaged signal or a left and
 * right pair. Each push appends behind what is already held, so chunks must arrive in time order.
 * StereoSink grows both sides first and then lets split_stereo write through raw pointers, which
 * keeps the two vectors equally long.
 */
#include "decode/decode.hpp"

#include <algorithm>

namespace tamrix::decode {

void MonoSink::push(std::span<const float> values, std::size_t channels) {
  if (channels <= 1) {
    samples.insert(samples.end(), values.begin(), values.end());
    return;
  }
  const std::size_t frames = values.size() / channels;
  const std::size_t start = samples.size();
  samples.resize(start + frames);
  // Taken after the resize, which may move the storage. With 7 values in 2 channels, 3 frames are
  // added and the seventh value is dropped.
  float* out = samples.data() + start;
  const float* in = values.data();
  const float scale = 1.0f / static_cast<float>(channels);
  if (channels == 2) {
    // The common case, kept apart so the compiler can vectorise it; same arithmetic.
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0f;
      sum += in[2 * f];
      sum += in[2 * f + 1];
      out[f] = sum * scale;
    }
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    const float* frame = in + f * channels;
    for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
    out[f] = sum * scale;
  }
}

void MonoSink::reserve(std::size_t frames) { samples.reserve(samples.size() + frames); }

// Both outputs need room for values.size() / max(channels, 1) floats; nothing here checks it.
void split_stereo(std::span<const float> values, std::size_t channels, float* left, float* right) {
  if (channels <= 1) {
    std::copy(values.begin(), values.end(), left);
    std::copy(values.begin(), values.end(), right);
    return;
  }
  const std::size_t frames = values.size() / channels;
  const float* in = values.data();
  for (std::size_t f = 0; f < frames; ++f) {
    left[f] = in[f * channels];
    right[f] = in[f * channels + 1];
  }
}

void StereoSink::push(std::span<const float> values, std::size_t channels) {
  // The floor of 1 avoids dividing by zero and matches split_stereo, which copies every value when
  // channels is 0.
  const std::size_t frames = values.size() / std::max<std::size_t>(channels, 1);
  const std::size_t start = left.size();
  left.resize(start + frames);
  right.resize(start + frames);
  split_stereo(values, channels, left.data() + start, right.data() + start);
}

void StereoSink::reserve(std::size_t frames) {
  left.reserve(left.size() + frames);
  right.reserve(right.size() + frames);
}

}  // namespace tamrix::decode
