#pragma once
// The separation network's spectrogram pair: the complex spectrogram of one stereo window with
// real and imaginary parts as separate channels ("complex as channels"), and the inverse that
// adds a channel's spectral output back into samples. Both run on the shared 4,096-point FFTW
// plans; the window and the inverse window-square table are computed once, so one Spectro is
// made per loaded model and read by every worker at once.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "dsp/fft.hpp"

namespace tamrix::stems {

// One stereo window of the network, in samples at 44,100 Hz.
inline constexpr std::size_t kSegmentSamples = 343980;

inline constexpr std::size_t kSpecFft = 4096;
inline constexpr std::size_t kSpecHop = 1024;
inline constexpr std::size_t kSpecBins = 2048;   // the Nyquist bin is not kept
inline constexpr std::size_t kSpecFrames = 336;  // frames 2 .. 337 of the 340 a hop of 1,024 gives
inline constexpr std::size_t kSpecBlock = kSpecBins * kSpecFrames;  // one channel: bin-major, frame-minor
inline constexpr std::size_t kSpecChannels = 4;                     // left re, left im, right re, right im
inline constexpr std::size_t kSpecValues = kSpecChannels * kSpecBlock;

// The window is first mirrored to a multiple of the hop (1,536 before, 1,620 after), then by
// half a transform on each side for centred frames.
inline constexpr std::size_t kSpecPadBefore = 1536;
inline constexpr std::size_t kSpecPadAfter = 1620;
inline constexpr std::size_t kSpecCentre = kSpecFft / 2;
inline constexpr std::size_t kSpecPadded = kSegmentSamples + kSpecPadBefore + kSpecPadAfter + 2 * kSpecCentre;

// x mirrored at both ends without repeating the end samples: x[left] .. x[1], x, x[N-2] ..
// x[N-1-right]. Fails with "reflect pad longer than the signal" when a pad is not shorter than x.
std::expected<std::vector<float>, std::string> reflect_pad(std::span<const float> x, std::size_t left,
                                                           std::size_t right);

// x mirrored as reflect_pad gives it, into out (resized to its length).
std::expected<void, std::string> reflect_pad_into(std::span<const float> x, std::size_t left,
                                                  std::size_t right, std::vector<float>& out);

// The working memory of the spectrogram pair, kept by a caller that transforms window after
// window: the buffers keep their pages from one window to the next instead of being allocated,
// zeroed and faulted in again each time (which stalls every worker of a separation at once).
struct SpectroScratch {
  std::vector<float> mirrored;  // the window mirrored to a multiple of the hop
  std::vector<float> padded;    // and by half a transform on each side
  std::vector<float> overlap;   // the inverse's overlap-add sum
  dsp::ComplexBuffer frame;
};

class Spectro {
 public:
  // Plans the transforms (shared, made once per process) and computes the tables.
  Spectro();

  // The kSpecValues spectrogram of one window: channel-major, then bin, then frame, each value
  // the unscaled forward transform divided by 64. Each channel must hold kSegmentSamples samples.
  std::expected<std::vector<float>, std::string> spec_cac(std::span<const float> left,
                                                          std::span<const float> right) const;

  // Adds the inverse of one channel's spectrogram (re and im, kSpecBlock values each) into the
  // first min(out.size(), kSegmentSamples) values of out.
  std::expected<void, std::string> ispec_add(std::span<const float> re, std::span<const float> im,
                                             std::span<float> out) const;

  // The same two, working in `scratch`; spec_cac_into writes the kSpecValues values into out.
  std::expected<void, std::string> spec_cac_into(std::span<const float> left, std::span<const float> right,
                                                 std::span<float> out, SpectroScratch& scratch) const;
  std::expected<void, std::string> ispec_add(std::span<const float> re, std::span<const float> im,
                                             std::span<float> out, SpectroScratch& scratch) const;

  // One channel's half of spec_cac_into: `side` 0 (left) writes the first two blocks of out, 1
  // (right) the last two. The two sides share nothing but the tables, so they may be made at once
  // on two threads, each in a scratch of its own.
  std::expected<void, std::string> spec_channel_into(std::span<const float> samples, std::size_t side,
                                                     std::span<float> out, SpectroScratch& scratch) const;

  // The periodic Hann window of kSpecFft values.
  std::span<const float> window() const { return window_; }

  // 1 / (sum of the squared windows over every frame) at a padded position, 2,048 .. kSpecPadded - 1.
  float inverse_weight(std::size_t padded_position) const { return inverse_[padded_position - kSpecCentre]; }

 private:
  std::vector<float> window_;
  std::vector<float> inverse_;
  const dsp::FftPlan* forward_ = nullptr;
  const dsp::FftPlan* backward_ = nullptr;
};

}  // namespace tamrix::stems
