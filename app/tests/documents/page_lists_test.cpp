// The rule sources and target kinds the program names, against the lists the page names them by
// (ui/src/model/sources.ts, ui/src/model/target.ts), name by name: a source or a kind added on one
// side only fails here. The page lists its sources in its menu's order, so only the names count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "documents/target.hpp"
#include "records/enums.hpp"

namespace tamrix {
namespace {

std::string page_file(const char* relative) {
  const char* source = std::getenv("TAMRIX_SOURCE_DIR");
  if (source == nullptr) {
    ADD_FAILURE() << "TAMRIX_SOURCE_DIR names the source tree";
    return {};
  }
  std::ifstream file(std::filesystem::path(source) / "ui" / "src" / relative, std::ios::binary);
  if (!file) ADD_FAILURE() << "cannot read ui/src/" << relative;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The quoted names of "export const NAME = [ ... ] as const;" in the page's text, in order; none
// when the text holds no such list.
std::vector<std::string> page_list(std::string_view text, std::string_view name) {
  const std::string head = "export const " + std::string(name) + " = [";
  const std::size_t start = text.find(head);
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find("] as const;", start);
  if (end == std::string_view::npos) return {};
  const std::string_view body = text.substr(start + head.size(), end - start - head.size());
  std::vector<std::string> names;
  for (std::size_t i = body.find_first_of("'\""); i != std::string_view::npos;
       i = body.find_first_of("'\"", i)) {
    const std::size_t close = body.find(body[i], i + 1);
    if (close == std::string_view::npos) return {};
    names.emplace_back(body.substr(i + 1, close - i - 1));
    i = close + 1;
  }
  return names;
}

// One row per name on either side: each is named once by the program and once by the page.
void expect_same_names(std::span<const std::string_view> program, const std::vector<std::string>& page,
                       std::string_view what) {
  ASSERT_FALSE(page.empty()) << "the page's list of " << what << " was not found";
  std::set<std::string, std::less<>> rows(page.begin(), page.end());
  rows.insert(program.begin(), program.end());
  for (const std::string& row : rows) {
    EXPECT_EQ(std::count(program.begin(), program.end(), row), 1)
        << what << " \"" << row << "\": the program";
    EXPECT_EQ(std::count(page.begin(), page.end(), row), 1) << what << " \"" << row << "\": the page";
  }
}

TEST(PageLists, ReadsTheQuotedNamesOfANamedList) {
  const std::string_view text =
      "export const A = ['x'] as const;\nexport const B = [\n  'one',\n  \"two\",\n] as const;";
  EXPECT_EQ(page_list(text, "B"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(page_list(text, "A"), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(page_list(text, "C").empty());
  EXPECT_TRUE(page_list("export const B = ['one', 'two] as const;", "B").empty());
}

TEST(PageLists, RuleSourcesAreThePages) {
  expect_same_names(EnumNames<RuleSource>::names, page_list(page_file("model/sources.ts"), "RULE_SOURCES"),
                    "rule source");
}

TEST(PageLists, TargetKindsAreThePages) {
  expect_same_names(EnumNames<TargetKind>::names, page_list(page_file("model/target.ts"), "TARGET_KINDS"),
                    "target kind");
}

}  // namespace
}  // namespace tamrix
