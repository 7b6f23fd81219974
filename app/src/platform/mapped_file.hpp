#pragma once
// A file mapped read-only into memory.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tamrix::platform {

// A file mapped read-only into memory, released when the object goes.
class MappedFile {
 public:
  static std::expected<MappedFile, std::string> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(data_), size_}; }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tamrix::platform
