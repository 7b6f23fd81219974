#include "stemjob/model_path.hpp"

#include <map>

#include "fixture.hpp"

namespace tamrix::test {
namespace {

platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// What the search finds without the variable: the places beside the program and the
// development tree, whatever this machine has there.
std::optional<std::filesystem::path> without_variable() { return stemjob::model_path(env_of({})); }

TEST(ModelPath, TheVariableComesFirstWhenItNamesAFile) {
  test_support::TempDir tmp;
  const auto model = tmp.path() / "m.onnx";
  test_support::write_file(model, std::string("onnx"));
  EXPECT_EQ(stemjob::model_path(env_of({{"TAMRIX_MODEL", model.string()}})), model);
}

TEST(ModelPath, AVariableThatNamesNoFileIsPassedOver) {
  test_support::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "folder.onnx");
  for (const std::string& value :
       {(tmp.path() / "missing.onnx").string(), (tmp.path() / "folder.onnx").string(), std::string(""),
        std::string("\xFF\xFE")}) {
    EXPECT_EQ(stemjob::model_path(env_of({{"TAMRIX_MODEL", value}})), without_variable()) << value;
  }
}

}  // namespace
}  // namespace tamrix::test
