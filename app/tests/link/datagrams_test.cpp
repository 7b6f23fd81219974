/*
 * Pins down the small texts exchanged with the recorder: the port setting, the datagrams read from
 * it and the ones written to it. Incoming text becomes a ClkReport or a Welcome according to its
 * "t" key, or nothing if it is malformed or of another kind; a field of the wrong type inside a
 * good datagram merely falls back to its default. Press reports go the other way, built from a key
 * and a position first and then turned into text.
 */
#include "link/datagrams.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tamrix::link {
namespace {

// The whole value must be decimal digits, with at most one leading plus, and fit 16 bits;
// otherwise 47404 is used. So "65536" and "5000 " fall back, while "0" is taken as given and
// "00080" is 80.
TEST(TcPort, Rule) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {nullptr, 47404}, {"", 47404},      {"abc", 47404},  {"-1", 47404},
      {" 5000", 47404}, {"70000", 47404}, {"+5000", 5000}, {"0", 0},
      {"65535", 65535}, {"65536", 47404}, {"+", 47404},    {"-", 47404},
      {"5000 ", 47404}, {"++5", 47404},   {"00080", 80},   {"99999999999999999999", 47404},
  };
  for (const auto& [value, port] : cases) EXPECT_EQ(tc_port_from(value), port) << (value ? value : "(unset)");
}

TEST(Datagrams, HelloAndByeAreByteForByte) {
  EXPECT_EQ(hello_text("1.6.1"), R"({"app":"Tamrix","t":"hello","ver":"1.6.1"})");
  EXPECT_EQ(bye_text, R"({"t":"bye"})");
  EXPECT_EQ(bye_text.size(), 11u);
}

// Uses EXPECT because ASSERT cannot return from a function with a result. Without a datagram the
// caller gets a default report; with one of the other kind std::get throws, which also fails the
// test.
ClkReport clk(std::string_view text) {
  auto d = parse_recorder_datagram(text);
  EXPECT_TRUE(d && std::holds_alternative<ClkReport>(*d)) << text;
  return d ? std::get<ClkReport>(*d) : ClkReport{};
}

Welcome welcome(std::string_view text) {
  auto d = parse_recorder_datagram(text);
  EXPECT_TRUE(d && std::holds_alternative<Welcome>(*d)) << text;
  return d ? std::get<Welcome>(*d) : Welcome{};
}

TEST(Datagrams, ClkKeys) {
  const ClkReport full = clk(
      R"({"t":"clk","pos":12.5,"fps":25,"run":true,"folder":"f1","src":"ltc","ms":1000.25,"age":40,"sv":7})");
  EXPECT_DOUBLE_EQ(full.pos, 12.5);
  EXPECT_DOUBLE_EQ(full.fps, 25.0);
  EXPECT_TRUE(full.run);
  EXPECT_EQ(full.folder, std::optional<std::string>("f1"));
  EXPECT_EQ(full.src, "ltc");
  EXPECT_EQ(full.ms, std::optional<double>(1000.25));
  EXPECT_DOUBLE_EQ(full.age_ms, 40.0);
  EXPECT_EQ(full.sv, std::optional<std::uint64_t>(7));

  // Each field is judged alone: 1 is not true for run, fps falls back to 30 and src to "clock",
  // and the optional folder and ms stay empty.
  const ClkReport wrong =
      clk(R"({"t":"clk","pos":"12","fps":null,"run":1,"folder":3,"src":[],"ms":"x","age":{}})");
  EXPECT_DOUBLE_EQ(wrong.pos, 0.0);
  EXPECT_DOUBLE_EQ(wrong.fps, 30.0);
  EXPECT_FALSE(wrong.run);
  EXPECT_FALSE(wrong.folder.has_value());
  EXPECT_EQ(wrong.src, "clock");
  EXPECT_FALSE(wrong.ms.has_value());
  EXPECT_DOUBLE_EQ(wrong.age_ms, 0.0);
  EXPECT_EQ(clk(R"({"t":"clk"})").src, "clock");
}

// The spelling decides, not the value: 7.0 and 5e0 are read as floating point and refused, while
// the largest 64-bit unsigned number still fits.
TEST(Datagrams, StateVersionIsANonNegativeInteger) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {R"({"t":"clk","sv":7})", 7},
      {R"({"t":"clk","sv":7.0})", std::nullopt},
      {R"({"t":"clk","sv":-1})", std::nullopt},
      {R"({"t":"clk","sv":5e0})", std::nullopt},
      {R"({"t":"clk","sv":"7"})", std::nullopt},
      {R"({"t":"clk","sv":18446744073709551615})", UINT64_MAX},
      {R"({"t":"clk","sv":0})", 0},
  };
  for (const auto& [text, sv] : cases) EXPECT_EQ(clk(text).sv, sv) << text;
}

TEST(Datagrams, WelcomeKeys) {
  const Welcome w = welcome(R"({"t":"welcome","http":8080,"ver":"3.2","sv":4})");
  EXPECT_EQ(w.http, 8080);
  EXPECT_EQ(w.ver, "3.2");
  EXPECT_EQ(w.sv, std::optional<std::uint64_t>(4));
  // A larger integer is cut to 16 bits: 70000 - 65536 = 4464. A string or 8080.0 gives 0, the port
  // with which the cue push sends nothing.
  EXPECT_EQ(welcome(R"({"t":"welcome","http":70000})").http, 4464);
  EXPECT_EQ(welcome(R"({"t":"welcome","http":"8080"})").http, 0);
  EXPECT_EQ(welcome(R"({"t":"welcome","http":8080.0})").http, 0);
  EXPECT_EQ(welcome(R"({"t":"welcome"})").ver, "");
}

// The whole text must be one JSON object, so a stray byte after a good one spoils it, and "t" is
// compared with its case.
TEST(Datagrams, AnythingElseIsNothing) {
  for (const char* text :
       {"", "garbage", "{", R"({"t":"clk")", "[]", "42", R"("clk")", R"({"t":"hello"})", R"({"t":"CLK"})",
        R"({"t":1})", R"({"pos":1})", "{\"t\":\"clk\"}\x01", "\xff\xfe{}"}) {
    EXPECT_FALSE(parse_recorder_datagram(text).has_value()) << text;
  }
  // A deeply nested datagram is refused, not followed down.
  std::string deep(5000, '[');
  EXPECT_FALSE(parse_recorder_datagram(R"({"t":"clk","x":)" + deep).has_value());
}

// The key n:16:36 supplies channel 16 and note 36. The position is sent unrounded beside its
// frame; NaN has no JSON form and becomes null with frame 0.
TEST(PressReport, DatagramsByteForByte) {
  EXPECT_EQ(press_datagram(make_press_report("n:16:36", 100.0, true, 127)),
            R"({"ch":16,"frame":100,"k":"on","n":36,"pos":100.0,"t":"press","v":127})");
  EXPECT_EQ(press_datagram(make_press_report("n:16:36", 106.25, false, 0)),
            R"({"ch":16,"frame":106,"k":"off","n":36,"pos":106.25,"t":"press","v":0})");
  EXPECT_EQ(press_datagram(make_press_report("n:1:0", std::numeric_limits<double>::quiet_NaN(), true, 1)),
            R"({"ch":1,"frame":0,"k":"on","n":0,"pos":null,"t":"press","v":1})");
}

// Halves round up, 2.5 to 3 and not to the even 2, and negative positions are held at frame 0.
TEST(PressReport, Frames) {
  const std::pair<double, std::int64_t> cases[] = {{0.4, 0}, {100.5, 101}, {-3.0, 0},
                                                   {2.5, 3}, {-0.5, 0},    {7.0, 7}};
  for (const auto& [pos, frame] : cases)
    EXPECT_EQ(make_press_report("n:1:0", pos, true, 1).frame, frame) << pos;
  EXPECT_EQ(press_datagram(make_press_report("n:1:0", 0.4, true, 100)),
            R"({"ch":1,"frame":0,"k":"on","n":0,"pos":0.4,"t":"press","v":100})");
}

// Channels run from 1 to 16 and notes from 0 to 127. A bad key shows only in the second step,
// where press_datagram returns no text.
TEST(PressReport, InvalidKeysSendNothing) {
  for (const char* key : {"m:1:60", "n:0:60", "n:1:128", "", "n:17:1", "n:1"})
    EXPECT_FALSE(press_datagram(make_press_report(key, 1.0, true, 1)).has_value()) << key;
}

}  // namespace
}  // namespace tamrix::link
