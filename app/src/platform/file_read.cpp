/*
 * Reads a file in two steps joined by one descriptor: an open that retries when interrupted, then
 * a chunked read that checks kind and size on that descriptor and not on the path, so replacing
 * the path in between cannot change what is read.
 */
#include "platform/file_read.hpp"

#include <cerrno>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamrix::platform {

UniqueFd open_for_reading(const std::filesystem::path& path, Links links) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  for (;;) {
    UniqueFd fd(::open(path.c_str(), flags));  // a FIFO must not block the open
    if (fd || errno != EINTR) return fd;
  }
}

std::expected<std::string, int> read_open_file(int fd, std::uint64_t limit) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  // The non-blocking open lets a FIFO or device get this far, so it has to be turned away here,
  // before the first read.
  if (!S_ISREG(info.st_mode)) return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size > 0 ? info.st_size : 0);
  if (size > limit) return std::unexpected(EFBIG);

  // A file larger than the memory can hold is this file's error, not the caller's crash.
  try {
    std::string bytes;
    // The size is only a hint for the allocation; the loop reads until end of file, whatever fstat
    // reported.
    bytes.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      // With a limit of 10, a file of 8 bytes at the fstat that has grown to 12 ends here with
      // EFBIG.
      if (bytes.size() > limit) return std::unexpected(EFBIG);  // it grew meanwhile
    }
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ENOMEM);
  } catch (const std::length_error&) {
    return std::unexpected(ENOMEM);
  }
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
  const UniqueFd fd = open_for_reading(path);
  if (!fd) return std::unexpected(errno);
  return read_open_file(fd.get(), limit);
}

}  // namespace tamrix::platform
