#pragma once
// Small file fixtures for tests: whole-file reads and writes, parents made as needed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::test_support {

// Writes `bytes` to `path`, replacing it; makes the missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The whole file as text or bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// Sets the file's modification time to `unix_seconds` after 1970.
void set_mtime(const std::filesystem::path& path, long long unix_seconds);

}  // namespace tamrix::test_support
