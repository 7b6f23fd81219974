/*
 * Maps a regular file read-only and ties the mapping to one owning object. open() reports failures
 * as text, and its descriptor is closed on each path because a mapping outlives it. Moving passes
 * the mapping on and leaves the source empty, so it is unmapped once.
 */
#include "platform/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tamrix::platform {

std::expected<MappedFile, std::string> MappedFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string("cannot open: ") + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close() may overwrite errno.
    int error = errno;
    ::close(fd);
    return std::unexpected(std::string("cannot read its length: ") + std::strerror(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  auto size = static_cast<std::size_t>(info.st_size);
  // mmap() refuses a length of 0, so an empty file becomes a null mapping with an empty span.
  if (size == 0) {
    ::close(fd);
    return MappedFile(nullptr, 0);
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) return std::unexpected(std::string("cannot map: ") + std::strerror(error));
  return MappedFile(data, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The mapping held so far must go before its address is overwritten.
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace tamrix::platform
