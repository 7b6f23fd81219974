#include "storage/files.hpp"

#include <new>
#include <stdexcept>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/data_dir.hpp"

namespace tamrix::storage {

namespace {
// Closes the descriptor on every way out, an allocation failure included.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block the open
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  const FdCloser closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::from_errno(errno));
  if (!S_ISREG(info.st_mode))
    return std::unexpected(IoError::from_errno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));

  // A file larger than the memory can hold is this file's error, not the caller's crash.
  try {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_errno(errno));
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::from_errno(ENOMEM));
  } catch (const std::length_error&) {
    return std::unexpected(IoError::from_errno(ENOMEM));
  }
}

void diagnostic(std::string_view text) {
  // The text may quote file content: control characters are shown as "?" so a
  // hostile file cannot drive the terminal, and very long texts are cut.
  constexpr std::size_t max_text = 400;
  std::string line = "[Tamrix] ";
  for (std::size_t i = 0; i < text.size() && i < max_text; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    line += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  }
  if (text.size() > max_text) line += "...";
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void keep_rejected(const std::filesystem::path& file, std::string_view bytes, std::string_view why) {
  std::string line = file.string();
  line += " was rejected (";
  line += why;
  line += ")";
  if (bytes.empty()) {
    line += "; it is empty";
  } else {
    const std::filesystem::path copy = bad_copy_path(file);
    if (auto written = write_atomic(copy, bytes)) {
      line += "; its content is kept in " + copy.string();
    } else {
      line += "; keeping a copy failed: " + written.error().text;
    }
  }
  diagnostic(line);
}

}  // namespace tamrix::storage
