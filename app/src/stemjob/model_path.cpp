/*
 * Builds a list of candidate paths in order of preference and returns the first that is a regular
 * file, so the order of the pushes is the order of precedence.
 */
#include "stemjob/model_path.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "text/utf8.hpp"

namespace tamrix::stemjob {
namespace {

// The error_code form makes a missing or unreachable path count as false instead of throwing, so
// the search moves on to the next candidate.
bool is_regular(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::optional<std::filesystem::path> model_path(const platform::EnvLookup& env) {
  std::vector<std::filesystem::path> candidates;
  if (auto named = env(kModelEnv); named && text::is_valid_utf8(*named)) candidates.emplace_back(*named);
  if (auto exe = platform::executable_path()) {
    const std::filesystem::path dir = exe->parent_path();
    candidates.push_back(dir / ".." / "share" / "tamrix" / "models" / "htdemucs.onnx");
    candidates.push_back(dir / "models" / "htdemucs.onnx");
    candidates.push_back(dir / ".." / "Resources" / "models" / "htdemucs.onnx");
  }
  candidates.emplace_back(TAMRIX_SOURCE_MODEL);
  for (const auto& c : candidates) {
    if (!c.empty() && is_regular(c)) return c;
  }
  return std::nullopt;
}

}  // namespace tamrix::stemjob
