#include "commands/args.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using tamrix::commands::Args;
using tamrix::platform::Payload;

std::string reason_prefix(const char* key, const char* command) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: ";
}

TEST(Args, TypesAndRanges) {
  const Payload p = json{{"s", "text"},
                         {"b", true},
                         {"one", 1},
                         {"f", 2.5},
                         {"neg", -3},
                         {"big", 4294967296ULL},
                         {"u32max", 4294967295ULL},
                         {"list", {"a", "b"}},
                         {"mixed", {"a", 1}},
                         {"null", nullptr},
                         {"obj", {{"k", 1}}}};
  const Args a("cmd", p);
  EXPECT_EQ(a.text("s").value(), "text");
  EXPECT_EQ(a.boolean("b").value(), true);
  EXPECT_EQ(a.boolean("one").error(),
            reason_prefix("one", "cmd") + "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(a.number("one").value(), 1.0);
  EXPECT_EQ(a.number("f").value(), 2.5);
  EXPECT_EQ(a.number("s").error(), reason_prefix("s", "cmd") + "invalid type: string \"text\", expected f64");
  EXPECT_EQ(a.u64("big").value(), 4294967296ULL);
  EXPECT_EQ(a.optional_u32("u32max").value(), 4294967295u);
  EXPECT_EQ(a.optional_u32("big").error(),
            reason_prefix("big", "cmd") + "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(a.optional_u32("null").value(), std::nullopt);
  EXPECT_EQ(a.optional_u32("absent").value(), std::nullopt);
  EXPECT_EQ(a.optional_boolean("s").error(),
            reason_prefix("s", "cmd") + "invalid type: string \"text\", expected a boolean");
  EXPECT_EQ(a.optional_number("null").value(), std::nullopt);
  EXPECT_EQ(a.text_list("list").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.text_list("mixed").error(),
            reason_prefix("mixed", "cmd") + "invalid type: integer `1`, expected a string");
  EXPECT_EQ(a.text_list("obj").error(),
            reason_prefix("obj", "cmd") + "invalid type: map, expected a sequence");
  EXPECT_EQ(a.value("null").value(), nullptr);
  EXPECT_EQ(a.value("absent").error(),
            reason_prefix("absent", "cmd") + "command cmd missing required key absent");
  EXPECT_EQ(a.text("list").error(),
            reason_prefix("list", "cmd") + "invalid type: sequence, expected a string");
}

TEST(Args, PayloadThatIsNotAnObjectHasNoKeys) {
  for (const Payload& p : {Payload(json::array({1})), Payload(json(5)), Payload(json("x"))}) {
    const Args a("get_log", p);
    EXPECT_EQ(a.u64("since").error(),
              "invalid args `since` for command `get_log`: command get_log missing required key since");
  }
}

TEST(Args, RecordReaderMessageIsTheReason) {
  const Payload p = json{{"doc", {{"n", 1}}}};
  const Args a("save_song", p);
  auto reader = [](const json& v) -> std::expected<int, std::string> {
    if (!v.contains("ok")) return std::unexpected(std::string("missing field `ok`"));
    return 1;
  };
  EXPECT_EQ(a.record("doc", reader).error(),
            "invalid args `doc` for command `save_song`: missing field `ok`");
  EXPECT_EQ(a.optional_record("nothing", reader).value(), std::nullopt);
}

}  // namespace
