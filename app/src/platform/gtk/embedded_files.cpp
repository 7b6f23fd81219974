/*
 * Finds an embedded file by a linear search for its exact path and decompresses it in one call.
 */
#include "platform/gtk/embedded_files.hpp"

#include <brotli/decode.h>

namespace tamrix::platform {

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const EmbeddedFile& f : files) {
    if (path == f.path) return &f;
  }
  return nullptr;
}

std::expected<std::vector<std::uint8_t>, std::string> embedded_bytes(const EmbeddedFile& file) {
  // One byte more than the stored size, so a longer stream shows itself.
  std::vector<std::uint8_t> out(std::size_t{file.size} + 1);
  // Goes in as the room in `out` and comes back as the bytes written: for a stored size of 100, a
  // 101-byte stream decodes but fails the size check.
  std::size_t size = out.size();
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(file.data.size(), file.data.data(), &size, out.data());
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
    return std::unexpected(std::string("the embedded file ") + file.path + " is damaged");
  out.resize(size);
  return out;
}

}  // namespace tamrix::platform
