#pragma once
// Where the separation model file is looked for.
#include <filesystem>
#include <optional>

#include "platform/folders.hpp"

namespace tamrix::stemjob {

inline constexpr const char* kModelEnv = "TAMRIX_MODEL";

// The first of these that is an existing regular file (links followed): TAMRIX_MODEL (valid
// UTF-8 text, taken as it is); beside the executable "../share/tamrix/models/htdemucs.onnx",
// "models/htdemucs.onnx" and "../Resources/models/htdemucs.onnx"; the development tree's
// "app/models/htdemucs.onnx". Nothing when none exists.
std::optional<std::filesystem::path> model_path(const platform::EnvLookup& env = platform::process_env);

}  // namespace tamrix::stemjob
