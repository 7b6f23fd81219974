#pragma once
// The content hash that names every song: the key of its document, analysis and stems files.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tamrix {

// 64-bit FNV-1a over the bytes, XORed with the byte count rotated left by 17 bits.
std::uint64_t song_hash_value(std::span<const std::uint8_t> bytes);

// The hash as 16 lower-case hexadecimal digits.
std::string song_hash(std::span<const std::uint8_t> bytes);
std::string song_hash(std::string_view bytes);

// True for exactly 16 characters of 0-9a-f: the only texts a per-song path may be built from.
bool is_song_hash(std::string_view text);

}  // namespace tamrix
