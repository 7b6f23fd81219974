#pragma once
// The light copy of a song that the page plays for the local preview: one 16-bit
// channel at 22,050 Hz, little-endian, behind an 8-byte header (rate, frame count).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tamrix::preview {

inline constexpr std::uint32_t preview_rate = 22'050;
inline constexpr std::size_t preview_header_bytes = 8;

// Brings mono samples at `rate` down to the preview rate by a box average around each
// output position and writes the reply bytes: rate (u32), n (u32), n samples (i16).
// A rate of 0 is refused before anything is allocated: it would make n unbounded.
std::expected<std::vector<std::uint8_t>, std::string> preview_bytes(std::span<const float> samples,
                                                                    std::uint32_t rate);

}  // namespace tamrix::preview
