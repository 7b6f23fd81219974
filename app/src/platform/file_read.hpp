#pragma once
// The one way the program reads a file whole: opened without blocking on a FIFO, only a
// regular file read, within a size limit. Failures are operating-system error numbers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

#include "platform/unique_fd.hpp"

namespace tamrix::platform {

inline constexpr std::uint64_t no_size_limit = std::numeric_limits<std::uint64_t>::max();

// Whether the last part of a path to be read may be a symbolic link.
enum class Links { follow, refuse };

// Opens `path` for reading, close-on-exec and without waiting on a FIFO or device; an
// interrupted open is repeated. On failure the descriptor is empty and errno tells why.
UniqueFd open_for_reading(const std::filesystem::path& path, Links links = Links::follow);

// Reads the open file whole from its current position when it is a regular file of at
// most `limit` bytes: EISDIR for a folder, EINVAL for another kind of entry, EFBIG above
// the limit (also when it grows past it while read), ENOMEM when memory runs out.
std::expected<std::string, int> read_open_file(int fd, std::uint64_t limit = no_size_limit);

// open_for_reading, then read_open_file.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path,
                                                std::uint64_t limit = no_size_limit);

}  // namespace tamrix::platform
