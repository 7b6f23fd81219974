#pragma once
// A fake Resolume (web API and OSC input on 127.0.0.1) serving a small composition, a private
// temporary folder, and no Resolume preferences on this machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_resolume/fake_resolume.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// One layer with a normal clip (connected) and a piano clip, one deck, and a fader, a switch
// and a choice on the layer: one parameter of each kind the check presses.
inline Json check_composition() {
  auto state = [](std::int64_t id, bool on) {
    return Json{{"id", id},
                {"valuetype", "ParamState"},
                {"value", on ? "Connected" : "Disconnected"},
                {"index", on ? 3 : 1},
                {"options", {"Empty", "Disconnected", "Previewing", "Connected", "Connected & previewing"}}};
  };
  auto style = [](std::int64_t id, int index) {
    const Json options = {"Normal", "Toggle", "Piano"};
    return Json{{"id", id},
                {"valuetype", "ParamChoice"},
                {"value", options[index]},
                {"index", index},
                {"options", options}};
  };
  return Json{
      {"name", {{"value", "Check"}}},
      {"layers",
       {{{"id", 10},
         {"name", {{"id", 11}, {"valuetype", "ParamString"}, {"value", "Main"}}},
         {"bypassed", {{"id", 12}, {"valuetype", "ParamBoolean"}, {"value", false}}},
         {"master", {{"id", 13}, {"valuetype", "ParamRange"}, {"value", 0.5}, {"min", 0}, {"max", 1}}},
         {"crossfadergroup",
          {{"id", 14},
           {"valuetype", "ParamChoice"},
           {"value", "None"},
           {"index", 0},
           {"options", {"None", "A", "B"}}}},
         {"clips",
          {{{"id", 100},
            {"name", {{"id", 101}, {"valuetype", "ParamString"}, {"value", "Intro"}}},
            {"connected", state(102, true)},
            {"triggerstyle", style(103, 0)}},
           {{"id", 200},
            {"name", {{"id", 201}, {"valuetype", "ParamString"}, {"value", "Hit"}}},
            {"connected", state(202, false)},
            {"triggerstyle", style(203, 2)}}}}}}},
      {"decks",
       {{{"id", 300},
         {"name", {{"id", 301}, {"valuetype", "ParamString"}, {"value", "Deck"}}},
         {"selected", {{"id", 302}, {"valuetype", "ParamBoolean"}, {"value", true}}}}}},
  };
}

// Only composition faders and switches: a check of it presses no clip.
inline Json value_only_composition() {
  return Json{{"name", {{"value", "Values"}}},
              {"master", {{"id", 2}, {"valuetype", "ParamRange"}, {"value", 0.25}, {"min", 0}, {"max", 1}}},
              {"bypassed", {{"id", 4}, {"valuetype", "ParamBoolean"}, {"value", false}}}};
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class FakeResolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp.path() / "no-resolume");
    ::setenv("TAMRIX_RESOLUME_DIR", (tmp.path() / "no-resolume").c_str(), 1);
    ::setenv("TAMRIX_NO_RES_PREFS", "1", 1);
    fake.set_composition(check_composition());
    ASSERT_TRUE(fake.start());
    ASSERT_TRUE(fake.start_osc());
  }
  void TearDown() override {
    ::unsetenv("TAMRIX_RESOLUME_DIR");
    ::unsetenv("TAMRIX_NO_RES_PREFS");
  }

  // The check's arguments against the fake, with the report in the temporary folder.
  std::vector<std::string> check_args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {report().string(), "--yes",
                                     "--hold",          "120",
                                     "--host",          "127.0.0.1",
                                     "--rest",          std::to_string(fake.port()),
                                     "--osc",           std::to_string(fake.osc_port())};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  fs::path report() const { return tmp.path() / "report.txt"; }

  test_support::TempDir tmp{"tamrix-rescheck"};
  fake::FakeResolume fake;
};

}  // namespace tamrix::test
