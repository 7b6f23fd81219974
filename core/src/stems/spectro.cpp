/*
 * Turns a window's samples into blocks of short-time Fourier values and adds such blocks back into
 * samples. The constructor fills the window and the table of reciprocal window-square sums;
 * afterwards the object is only read, and what a call changes sits in its SpectroScratch, so calls
 * running at once each need their own. Forward, a channel is mirrored twice, cut into windowed
 * frames and transformed; the inverse lays its frames at the same offsets, overlap-adds them and
 * multiplies by the table.
 */
#include "stems/spectro.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrix::stems {
namespace {

// All 340 frame positions of the padded signal count in the window-square sum, also the outer
// four frames that the spectrogram never fills.
constexpr std::size_t kAllFrames = (kSpecPadded - kSpecFft) / kSpecHop + 1;
constexpr float kScale = 64.0f;  // sqrt(kSpecFft)
constexpr double kSilentSum = 1e-11;
// The first sample of the unpadded window inside the padded signal.
constexpr std::size_t kFirstSample = kSpecCentre + kSpecPadBefore;

// 343,980 + 1,536 + 1,620 + 2 * 2,048 = 351,232. Without the centring pads that is 339 whole hops,
// so the last of the 340 frames ends exactly on the last padded sample.
static_assert(kSpecPadded == 351232);
static_assert(kAllFrames == 340);
static_assert((kSegmentSamples + kSpecPadBefore + kSpecPadAfter) % kSpecHop == 0);

constexpr const char* kNoPlan = "the 4096-point transform could not be planned";

// The scratch's fixed-size buffers, made on its first use.
void prepare(SpectroScratch& scratch) {
  // A reused scratch keeps its frame. Stale contents do no harm, because both directions write all
  // 4,096 entries before each transform.
  if (scratch.frame.size() != kSpecFft) scratch.frame = dsp::ComplexBuffer(kSpecFft);
}

}  // namespace

// With x = a b c d, left 2 and right 1, out becomes c b a b c d c. The length check keeps both
// loops inside x and also rejects an empty x, even for zero pads. x must not view out's own
// storage, since the resize may move it.
std::expected<void, std::string> reflect_pad_into(std::span<const float> x, std::size_t left,
                                                  std::size_t right, std::vector<float>& out) {
  const std::size_t n = x.size();
  if (left >= n || right >= n) return std::unexpected(std::string("reflect pad longer than the signal"));
  out.resize(n + left + right);
  float* o = out.data();
  for (std::size_t i = left; i >= 1; --i) *o++ = x[i];
  o = std::copy(x.begin(), x.end(), o);
  for (std::size_t i = 0; i < right; ++i) *o++ = x[n - 2 - i];
  return {};
}

std::expected<std::vector<float>, std::string> reflect_pad(std::span<const float> x, std::size_t left,
                                                           std::size_t right) {
  std::vector<float> out;
  if (auto done = reflect_pad_into(x, left, right, out); !done) return std::unexpected(done.error());
  return out;
}

// The plans are not checked here; a null one is reported as an error by the transform that needs
// it.
Spectro::Spectro()
    : window_(kSpecFft),
      inverse_(kSpecPadded - kSpecCentre),
      forward_(dsp::FftPlan::get(kSpecFft, dsp::FftDirection::forward)),
      backward_(dsp::FftPlan::get(kSpecFft, dsp::FftDirection::inverse)) {
  for (std::size_t l = 0; l < kSpecFft; ++l) {
    // Dividing by 4,096 rather than 4,095 makes the window periodic: it is 0 at index 0 and 1 at
    // index 2,048, and its squares at a hop of a quarter add up to a constant 1.5.
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(l) / static_cast<double>(kSpecFft);
    window_[l] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
  }
  std::vector<double> sums(kSpecPadded, 0.0);
  for (std::size_t f = 0; f < kAllFrames; ++f) {
    for (std::size_t l = 0; l < kSpecFft; ++l) {
      const double w = window_[l];
      sums[f * kSpecHop + l] += w * w;
    }
  }
  // Where four frames overlap the entry is 1 / 1.5. At the far end only the last frame's tail
  // remains, and the sums of the final two positions fall below kSilentSum, so they get 1 instead
  // of a huge factor.
  for (std::size_t p = kSpecCentre; p < kSpecPadded; ++p)
    inverse_[p - kSpecCentre] = sums[p] > kSilentSum ? static_cast<float>(1.0 / sums[p]) : 1.0f;
}

std::expected<std::vector<float>, std::string> Spectro::spec_cac(std::span<const float> left,
                                                                 std::span<const float> right) const {
  std::vector<float> out(kSpecValues);
  SpectroScratch scratch;
  if (auto done = spec_cac_into(left, right, out, scratch); !done) return std::unexpected(done.error());
  return out;
}

std::expected<void, std::string> Spectro::spec_cac_into(std::span<const float> left,
                                                        std::span<const float> right, std::span<float> out,
                                                        SpectroScratch& scratch) const {
  // Both lengths are checked before either side is made, so a wrong right channel leaves out
  // untouched.
  if (left.size() != kSegmentSamples)
    return std::unexpected("spectrogram of a left channel of " + std::to_string(left.size()) + " samples");
  if (right.size() != kSegmentSamples)
    return std::unexpected("spectrogram of a right channel of " + std::to_string(right.size()) + " samples");
  // Each side checks the plan and the block itself, with the same texts.
  if (auto done = spec_channel_into(left, 0, out, scratch); !done) return done;
  return spec_channel_into(right, 1, out, scratch);
}

std::expected<void, std::string> Spectro::spec_channel_into(std::span<const float> samples, std::size_t side,
                                                            std::span<float> out,
                                                            SpectroScratch& scratch) const {
  if (samples.size() != kSegmentSamples)
    return std::unexpected("spectrogram of a channel of " + std::to_string(samples.size()) + " samples");
  if (side > 1) return std::unexpected(std::string("spectrogram of a third channel"));
  if (forward_ == nullptr) return std::unexpected(std::string(kNoPlan));
  if (out.size() < kSpecValues) return std::unexpected(std::string("spectrogram into a short block"));

  prepare(scratch);
  dsp::ComplexBuffer& frame = scratch.frame;
  // The order matters: the second pad mirrors the already mirrored signal, 347,136 samples long,
  // and brings it to 351,232.
  if (auto a = reflect_pad_into(samples, kSpecPadBefore, kSpecPadAfter, scratch.mirrored); !a)
    return std::unexpected(a.error());
  if (auto b = reflect_pad_into(scratch.mirrored, kSpecCentre, kSpecCentre, scratch.padded); !b)
    return std::unexpected(b.error());
  const float* padded = scratch.padded.data();
  // Side 0 fills blocks 0 and 1, side 1 blocks 2 and 3, real part first.
  float* re = out.data() + (2 * side) * kSpecBlock;
  float* im = out.data() + (2 * side + 1) * kSpecBlock;
  for (std::size_t k = 0; k < kSpecFrames; ++k) {
    // Starting kSpecCentre, two hops, into the padded signal makes k = 0 the third of the 340
    // frames. The last, k = 335, ends at 349,184, still inside the buffer.
    const float* src = padded + kSpecCentre + kSpecHop * k;
    for (std::size_t l = 0; l < kSpecFft; ++l) frame[l] = {src[l] * window_[l], 0.0f};
    forward_->execute(frame);
    for (std::size_t j = 0; j < kSpecBins; ++j) {
      // Both directions divide by 64, which together gives the 1 / 4,096 that the unscaled
      // transform pair needs.
      re[j * kSpecFrames + k] = frame[j].real() / kScale;
      im[j * kSpecFrames + k] = frame[j].imag() / kScale;
    }
  }
  return {};
}

std::expected<void, std::string> Spectro::ispec_add(std::span<const float> re, std::span<const float> im,
                                                    std::span<float> out) const {
  SpectroScratch scratch;
  return ispec_add(re, im, out, scratch);
}

std::expected<void, std::string> Spectro::ispec_add(std::span<const float> re, std::span<const float> im,
                                                    std::span<float> out, SpectroScratch& scratch) const {
  if (re.size() < kSpecBlock || im.size() < kSpecBlock)
    return std::unexpected(std::string("inverse spectrogram of a short block"));
  if (backward_ == nullptr) return std::unexpected(std::string(kNoPlan));

  prepare(scratch);
  std::vector<float>& sum = scratch.overlap;
  // The sum has to be cleared on each call, as a reused scratch still holds the previous
  // overlap-add.
  sum.assign(kSpecPadded, 0.0f);
  dsp::ComplexBuffer& frame = scratch.frame;
  for (std::size_t k = 0; k < kSpecFrames; ++k) {
    // A real signal has no imaginary part in bin 0, so the one in im is ignored.
    frame[0] = {re[k], 0.0f};
    for (std::size_t b = 1; b < kSpecBins; ++b) {
      const std::complex<float> y{re[b * kSpecFrames + k], im[b * kSpecFrames + k]};
      frame[b] = y;
      // The upper half mirrors the lower as conjugates (bin 1 to 4,095, bin 2,047 to 2,049), which
      // makes the inverse real; that is why only real() is read below.
      frame[kSpecFft - b] = std::conj(y);
    }
    // The mirroring loop never reaches bin 2,048, which would otherwise keep a value from the
    // previous transform.
    frame[kSpecBins] = {0.0f, 0.0f};
    backward_->execute(frame);
    float* dst = sum.data() + kSpecCentre + kSpecHop * k;
    for (std::size_t l = 0; l < kSpecFft; ++l) dst[l] += frame[l].real() / kScale * window_[l];
  }
  const std::size_t count = std::min(out.size(), kSegmentSamples);
  // kFirstSample is 3,584, so the positions run from there to at most 347,563, within the range
  // inverse_weight accepts. Results are added, so the caller decides what out holds beforehand.
  for (std::size_t j = 0; j < count; ++j) out[j] += sum[kFirstSample + j] * inverse_weight(kFirstSample + j);
  return {};
}

}  // namespace tamrix::stems
