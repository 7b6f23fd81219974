/*
 * Creates a uniquely named folder through mkdtemp().
 */
#include "platform/private_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tamrix::platform {

std::expected<std::filesystem::path, int> make_private_folder(const std::filesystem::path& parent,
                                                              std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp() writes the chosen name into pattern itself, so it must be a mutable string. The
  // parent must already exist.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
  return std::filesystem::path(std::move(pattern));
}

}  // namespace tamrix::platform
