/*
 * Reduces mono float audio to the preview rate by averaging a short window around each output
 * position, then packs the result as bytes behind a small header. The frame count is settled
 * first, so the buffer is reserved once at its final size.
 */
#include "preview/preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tamrix::preview {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Shifting gives the lowest byte first whatever the host's own byte order.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// One averaged value as a 16-bit sample: clamped to [-1, 1], scaled by 32767 and cut
// towards zero, so a full-scale negative value gives -32767, never -32768.
std::int16_t to_sample(float mean) {
  const float scaled = std::clamp(mean, -1.0f, 1.0f) * 32767.0f;
  // The clamp lets NaN through, and converting NaN to an integer is undefined, so it becomes
  // silence.
  if (std::isnan(scaled)) return 0;
  const float cut = std::trunc(scaled);
  return static_cast<std::int16_t>(std::clamp(cut, -32768.0f, 32767.0f));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> preview_bytes(std::span<const float> samples,
                                                                    std::uint32_t rate) {
  if (rate == 0) return std::unexpected("the decoded audio has a sample rate of 0");
  const std::size_t len = samples.size();
  // Input samples per output sample, and the half width of the averaging window.
  const double step = static_cast<double>(rate) / static_cast<double>(preview_rate);
  const double frames = std::trunc(static_cast<double>(len) / step);
  if (frames > static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::unexpected("the song is too long for a preview");
  const auto n = static_cast<std::uint32_t>(frames);
  // At 44,100 Hz the step is 2 and half is 1, a window of three samples; at 22,050 Hz half is 0
  // and each sample is taken alone.
  const auto half = static_cast<std::size_t>(std::max(std::ceil(step), 1.0)) / 2;

  std::vector<std::uint8_t> out;
  out.reserve(preview_header_bytes + std::size_t{2} * n);
  put_u32(out, preview_rate);
  put_u32(out, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto centre = static_cast<std::size_t>(step * static_cast<double>(i));
    // The indices are unsigned, so the start is tested before subtracting; at both ends the window
    // shrinks and the mean divides by what is left.
    const std::size_t lo = centre < half ? 0 : centre - half;
    const std::size_t hi = std::min(len, centre + half + 1);
    float sum = 0.0f;
    for (std::size_t k = lo; k < hi; ++k) sum += samples[k];
    const std::size_t count = hi > lo ? hi - lo : 1;
    const auto value = static_cast<std::uint16_t>(to_sample(sum / static_cast<float>(count)));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return out;
}

}  // namespace tamrix::preview
