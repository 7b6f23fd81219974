#include "stemjob/model.hpp"

namespace tamrix::stemjob {

std::expected<StemModel, std::string> load_model(const std::filesystem::path& path) {
  return std::unexpected("model " + path.string() + ": no network runner in this build");
}

}  // namespace tamrix::stemjob
