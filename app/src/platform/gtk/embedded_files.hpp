#pragma once
// The interface files compiled into the program: each entry holds its path (the lookup
// key, beginning "/"), its MIME type, its served size and its Brotli-compressed bytes.
// The table is generated at build time by tamrix-embed.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::platform {

struct EmbeddedFile {
  const char* path;
  const char* mime;
  std::uint32_t size;                   // served (decompressed) bytes
  std::span<const unsigned char> data;  // stored (compressed) bytes
};

// The program's table (defined by the generated source).
std::span<const EmbeddedFile> ui_files();

// The entry of `path` (exact key), or null.
const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path);

// The served bytes of an entry; an error when they do not decode or their size is not
// the stored one (Brotli carries no checksum, so the size is the check).
std::expected<std::vector<std::uint8_t>, std::string> embedded_bytes(const EmbeddedFile& file);

}  // namespace tamrix::platform
