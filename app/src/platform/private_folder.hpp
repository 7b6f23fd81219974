#pragma once
// A fresh folder only this user may enter (mode 0700), for a run's own scratch files.
#include <expected>
#include <filesystem>
#include <string_view>

namespace tamrix::platform {

// Makes "<parent>/<prefix>XXXXXX" with the X's replaced so that the name is new; the
// folder made, or the operating-system error number. Nothing removes it but the caller.
std::expected<std::filesystem::path, int> make_private_folder(const std::filesystem::path& parent,
                                                              std::string_view prefix);

}  // namespace tamrix::platform
