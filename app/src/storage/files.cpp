#include "storage/files.hpp"

#include <new>
#include <stdexcept>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/data_dir.hpp"
#include "text/utf8.hpp"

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

std::string diagnostic_line(std::string_view message) {
  // The text may quote file content or names: control characters are shown as "?" so a
  // hostile file cannot drive the terminal, ill-formed UTF-8 becomes U+FFFD as in every
  // text the program writes, and a very long text is cut at a character boundary.
  constexpr std::size_t max_text = 400;
  std::string line = "[Tamrix] ";
  std::size_t i = 0;
  while (i < message.size()) {
    const text::Utf8Unit u = text::decode_utf8(message, i);
    if (i + u.size > max_text) break;
    if (!u.well_formed)
      line += text::replacement_character;
    else if (u.code_point < 0x20 || (u.code_point >= 0x7f && u.code_point < 0xa0))
      line += '?';
    else
      line.append(message, i, u.size);
    i += u.size;
  }
  if (i < message.size()) line += "...";
  line += '\n';
  return line;
}

void diagnostic(std::string_view text) {
  const std::string line = diagnostic_line(text);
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
