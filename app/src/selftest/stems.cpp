// The "stems (AI)" item: the separation model splits the test music.
#include "selftest/items.hpp"
#include "stemjob/model_path.hpp"

namespace tamrix::selftest {

ItemResult stems_item() {
  const auto path = stemjob::model_path();
  if (!path) return std::unexpected(std::string(no_model_text));
  return std::unexpected(std::string("the separation model runner is not part of this build"));
}

}  // namespace tamrix::selftest
