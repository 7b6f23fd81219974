#pragma once
// Opening a file or folder with the desktop's own handler.
#include <string>
#include <string_view>

namespace tamrix::platform {

// The program that opens paths on this platform ("xdg-open" on Linux, "open" on macOS).
std::string_view system_opener();

// Starts `program` (looked up on PATH) with `path` as its only argument, no shell
// in between, standard streams inherited, and does not wait for it. True when the
// process was started. The child is reaped in the background when it ends.
bool open_with_system(std::string_view path, std::string_view program = system_opener());

}  // namespace tamrix::platform
