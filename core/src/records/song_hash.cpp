/*
 * Hashes bytes to 64 bits and spells the result as the fixed-width text that `SongHash` holds.
 * `SongHash::of` wraps that text unchecked because `to_hex16` can only produce what `is_song_hash`
 * accepts; text from elsewhere goes through `parse`, which checks it.
 */
#include "records/song_hash.hpp"

#include <bit>

namespace tamrix {

namespace {
constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;
constexpr int length_rotation = 17;

std::string to_hex16(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit backwards, lowest four bits first, and keeps leading zeros: 0x2a
  // becomes fourteen zeros and "2a".
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[v & 0xF];
    v >>= 4;
  }
  return out;
}
}  // namespace

std::uint64_t song_hash_value(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = fnv_offset;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= fnv_prime;
  }
  // One byte of input XORs in 1 << 17 = 131072; empty input XORs in 0 and yields `fnv_offset`
  // itself.
  return h ^ std::rotl(static_cast<std::uint64_t>(bytes.size()), length_rotation);
}

std::string song_hash(std::span<const std::uint8_t> bytes) { return to_hex16(song_hash_value(bytes)); }

std::string song_hash(std::string_view bytes) {
  return song_hash(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<SongHash> SongHash::parse(std::string_view text) {
  if (!is_song_hash(text)) return std::nullopt;
  return SongHash(std::string(text));
}

SongHash SongHash::of(std::span<const std::uint8_t> bytes) { return SongHash(song_hash(bytes)); }

bool is_song_hash(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace tamrix
