#pragma once
// The stems file: several named mono tracks of 16-bit samples at one rate, behind the magic
// "TMXSTEM1". Little-endian throughout, no padding: magic, rate (u32), frames (u32), track count
// (u32), one name record per track (length byte, UTF-8 bytes), then one block of `frames` samples
// per track in the same order.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrix::stems {

inline constexpr std::string_view kStemsMagic = "TMXSTEM1";
// Magic, rate, frames and track count.
inline constexpr std::size_t kFixedHeadBytes = 20;
inline constexpr std::uint32_t kMaxStemTracks = 64;
// Readers look for the name records in this many leading bytes of a file.
inline constexpr std::size_t kStemsHeadBytes = 4096;

struct StemTrack {
  std::string name;  // at most 255 bytes
  std::span<const float> samples;
};

// A whole stems file. frames is the longest track; shorter tracks end in zero samples. With
// `workers` above 1 the samples are encoded on that many workers at once; the bytes are the same.
std::vector<std::uint8_t> stems_bytes(std::uint32_t rate, std::span<const StemTrack> tracks,
                                      std::size_t workers = 1);

// One sample as stored: clamped to [-1, 1], times 32767, rounded half away from zero; NaN is 0.
std::int16_t encode_sample(float x);

struct StemTrackEntry {
  std::string name;
  std::uint64_t start = 0;  // byte offsets in the file; end exclusive
  std::uint64_t end = 0;
  bool operator==(const StemTrackEntry&) const = default;
};

struct StemsHeader {
  std::uint32_t frames = 0;
  std::uint32_t rate = 0;
  std::vector<StemTrackEntry> entries;
  bool operator==(const StemsHeader&) const = default;
};

// Checks the head of a stems file (its first bytes) against the file's length; nothing when the
// file is not acceptable: a short head or another magic, more than 64 tracks, a name record
// outside the head or not UTF-8, a data block reaching past the end of the file.
std::optional<StemsHeader> stems_header(std::span<const std::uint8_t> head, std::uint64_t file_length);

// One track as served to the page: rate (u32), frame count (u32), then the 16-bit samples.
inline constexpr std::size_t kTrackHeadBytes = 8;

struct StemSamples {
  std::uint32_t rate = 0;
  std::vector<float> samples;  // stored value / 32768
};

// The samples of track bytes; "bad track" when the 8 leading bytes are missing. Takes no more
// samples than the frame count says or the bytes hold.
std::expected<StemSamples, std::string> track_samples(std::span<const std::uint8_t> track);

}  // namespace tamrix::stems
