/*
 * Writes and reads a little-endian container of 16-bit mono tracks: a fixed head, one
 * length-prefixed name per track, then equally long sample blocks in the same order. stems_bytes
 * builds the whole file in memory, while stems_header needs only its beginning and the file's
 * length to work out where each block lies. track_samples decodes a separate, smaller layout, a
 * rate and a sample count followed by the samples of one track.
 */
#include "stems/stems_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "stems/workers.hpp"
#include "text/utf8.hpp"

namespace tamrix::stems {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr double kWriteScale = 32767.0;
constexpr float kReadScale = 32768.0f;
// Samples a worker encodes at a time.
constexpr std::size_t kPieceSamples = 1 << 18;

// The caller must have checked that four bytes exist at `at`. Each byte is widened before its
// shift, so a top byte of 0x80 or more cannot run into the sign of an int.
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A name cut to what one length byte can say, at a character boundary so it stays UTF-8.
std::string_view record_name(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return name;
  // name[n] is the first byte dropped, so the cut moves back while that byte continues a
  // character. With a two-byte character at 254 and 255, n goes from 255 to 254 and the character
  // is left out whole.
  std::size_t n = kMaxNameBytes;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

// A plain cast would wrap, turning 2^32 + 5 into 5; this stops at the largest value.
std::uint32_t saturate_u32(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::int16_t encode_sample(float x) {
  // NaN would pass through the clamp, and converting it to an integer is undefined. Infinities
  // clamp to full scale.
  if (std::isnan(x)) return 0;
  const double v = std::round(static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * kWriteScale);
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

std::vector<std::uint8_t> stems_bytes(std::uint32_t rate, std::span<const StemTrack> tracks,
                                      std::size_t workers) {
  std::size_t frames = 0;
  std::size_t names = 0;
  for (const StemTrack& t : tracks) {
    frames = std::max(frames, t.samples.size());
    names += 1 + record_name(t.name).size();
  }
  // The longest track sets the block length for all. Capping it here, before the buffer is sized,
  // keeps the stored count and the real block length equal.
  frames = saturate_u32(frames);

  // Sized once: the head, the name records and every block.
  std::vector<std::uint8_t> out(kFixedHeadBytes + names + tracks.size() * frames * 2, 0);
  std::size_t at = 0;
  const auto put_u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  for (const char c : kStemsMagic) out[at++] = static_cast<std::uint8_t>(c);
  put_u32(rate);
  put_u32(static_cast<std::uint32_t>(frames));
  put_u32(saturate_u32(tracks.size()));
  for (const StemTrack& t : tracks) {
    const std::string_view name = record_name(t.name);
    out[at++] = static_cast<std::uint8_t>(name.size());
    for (const char c : name) out[at++] = static_cast<std::uint8_t>(c);
  }
  // Samples [begin, end) of every block laid end to end, each encoded where its block puts it;
  // the tail of a shorter track stays zero.
  const std::size_t first_block = at;
  // With frames = 100, the range 150 to 260 covers samples 50 to 99 of track 1, then 0 to 59 of
  // track 2. Sample k owns bytes 2k and 2k + 1 after first_block, so workers on separate ranges
  // need no lock.
  const auto encode = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end;) {
      const std::size_t track = k / frames;
      const std::size_t stop = std::min(end, (track + 1) * frames);
      const std::span<const float> samples = tracks[track].samples;
      std::uint8_t* block = out.data() + first_block + 2 * track * frames;
      for (std::size_t i = k - track * frames; i < std::min(stop - track * frames, samples.size()); ++i) {
        const auto v = static_cast<std::uint16_t>(encode_sample(samples[i]));
        block[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        block[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      k = stop;
    }
  };
  const std::size_t total = tracks.size() * frames;
  // Small totals are encoded on the calling thread. This also takes the case of no frames, where
  // the empty range keeps encode from dividing by zero.
  if (workers <= 1 || total < kPieceSamples)
    encode(0, total);
  else
    run_pieces(total, workers, kPieceSamples, encode);
  return out;
}

std::optional<StemsHeader> stems_header(std::span<const std::uint8_t> head, std::uint64_t file_length) {
  if (head.size() < kFixedHeadBytes) return std::nullopt;
  if (std::memcmp(head.data(), kStemsMagic.data(), kStemsMagic.size()) != 0) return std::nullopt;
  StemsHeader h;
  h.rate = get_u32(head, 8);
  h.frames = get_u32(head, 12);
  const std::uint32_t count = get_u32(head, 16);
  // The count comes from the file, so it is bounded before it sizes the reserve.
  if (count > kMaxStemTracks) return std::nullopt;

  std::size_t pos = kFixedHeadBytes;
  h.entries.reserve(count);
  for (std::uint32_t t = 0; t < count; ++t) {
    if (pos >= head.size()) return std::nullopt;
    const std::size_t n = head[pos];
    // The head passed in must hold every name record completely; one cut short fails like a
    // malformed file.
    if (pos + 1 + n > head.size()) return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(head.data() + pos + 1), n);
    if (!text::is_valid_utf8(name)) return std::nullopt;
    h.entries.push_back({std::string(name), 0, 0});
    pos += 1 + n;
  }

  std::uint64_t start = pos;
  // Computed in 64 bits, since two bytes per frame can exceed 32. With names ending at byte 40 and
  // 10 frames, the tracks lie at 40 to 60 and 60 to 80, the end being exclusive. Bytes after the
  // last block are accepted.
  const std::uint64_t block = 2ull * h.frames;
  for (StemTrackEntry& e : h.entries) {
    const std::uint64_t end = start + block;
    if (end > file_length) return std::nullopt;
    e.start = start;
    e.end = end;
    start = end;
  }
  return h;
}

std::expected<StemSamples, std::string> track_samples(std::span<const std::uint8_t> track) {
  if (track.size() < kTrackHeadBytes) return std::unexpected(std::string("bad track"));
  StemSamples out;
  out.rate = get_u32(track, 0);
  // The stored count is only an upper limit: if it says 10 but 7 bytes follow the head, 3 samples
  // are decoded and the odd byte is dropped.
  const std::size_t n = std::min<std::size_t>(get_u32(track, 4), (track.size() - kTrackHeadBytes) / 2);
  out.samples.resize(n);
  const std::uint8_t* data = track.data() + kTrackHeadBytes;
  for (std::size_t k = 0; k < n; ++k) {
    // The bytes are joined unsigned and then reinterpreted as signed: 0x00 0x80 becomes -32768 and
    // reads as -1.0. A written 1.0 is stored as 32767 and reads back as about 0.99997.
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * k]) |
                                             static_cast<std::uint16_t>(data[2 * k + 1] << 8));
    out.samples[k] = static_cast<float>(v) / kReadScale;
  }
  return out;
}

}  // namespace tamrix::stems
