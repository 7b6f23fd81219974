// The recorder's project read strictly through its field tables, key by key: every key may be
// left out (its default stays) and keys the project does not declare are read over.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "show/tc_state.hpp"
#include "test_support/field_cases.hpp"

namespace tamrix::show {
namespace {

using test_support::check_field_cases;
using test_support::FieldCases;

// Malformed JSON throws from parse, so an error returned here is about the shape of a record, not
// the syntax of the text.
std::expected<TcState, std::string> strict(std::string_view text) {
  return tc_state_strict(nlohmann::json::parse(text));
}

// Reads `text` as the project and hands back the part `pick` names.
template <class R, class F>
auto part(F pick) {
  // The caller has to name `R`, while `F` is deduced. `pick` is copied into the reader, which
  // therefore stays usable after this call returns.
  return [pick](std::string_view text) -> std::expected<R, std::string> {
    auto state = strict(text);
    // A failed read hands its error on here, so `pick` sees only projects that were read in full.
    if (!state) return std::unexpected(state.error());
    // `pick` must return a copy, as the lambdas below do, because the project it reads from is
    // gone once the reader returns.
    return pick(*state);
  };
}

// The sample values differ from the defaults in the text below, so a key that is read and one that
// is left out give different records: the port is 7000 in one and 0 in the other.
const char* out_text = R"({"id":"o1","name":"Res","host":"10.0.0.2","port":7000})";
const char* out_default = R"({"id":"","name":"","host":"","port":0})";
// These strings are built in the order of their definitions, so a text must stay below the ones it
// is made of: this one below out_text, and the cue below this one.
const std::string msg_text = std::string(R"({"address":"/a","args":[1,"x"],"targets":[)") + out_text + "]}";
const char* msg_default = R"({"address":"","args":[],"targets":[]})";
const std::string cue_text =
    std::string(R"({"id":"c1","name":"Cue","color":"red","mode":"osc","address":"/c",)") +
    R"("folderId":"f1","midiKey":"n:1:60","enabled":true,"down":)" + msg_text + R"(,"up":)" + msg_text + "}";
// A null default marks an optional key. It is not the same as an empty string: without its key,
// folderId has no value, while name is "".
const char* cue_default =
    R"({"id":"","name":"","color":"","mode":"","address":"","folderId":null,"midiKey":null,"enabled":false,)"
    R"("down":null,"up":null})";
// Fractions such as 300.5 frames would be lost if these fields were read as whole numbers.
const char* music_text =
    R"({"id":"m1","folderId":"f1","musicId":"u1","name":"One.mp3","audio":"a1","mime":"audio/mpeg",)"
    R"("startFrame":10,"durationFrames":300.5,"audioOffset":1.5,"audioDuration":10})";
const char* music_default =
    R"({"id":"","folderId":null,"musicId":null,"name":"","audio":null,"mime":"","startFrame":0,)"
    R"("durationFrames":0,"audioOffset":0,"audioDuration":0})";

TEST(TcStateFields, Out) {
  // The two text pieces close around the record to make a whole project, {"outs":[ ... ]}, and the
  // lambda takes the record out of that same place, so the two must agree. at(0) throws on an
  // empty list instead of reading past it.
  check_field_cases(FieldCases<TcOut>{part<TcOut>([](const TcState& s) { return s.outs.at(0); }),
                                      out_text,
                                      out_default,
                                      {},
                                      R"({"outs":[)",
                                      "]}",
                                      false});
}

TEST(TcStateFields, Msg) {
  // A message does not stand at the top level of a project, so it is reached through a cue that
  // has no other key. The dereference needs down to be present, which the surrounding text
  // provides.
  check_field_cases(FieldCases<TcMsg>{part<TcMsg>([](const TcState& s) { return *s.cues.at(0).down; }),
                                      msg_text,
                                      msg_default,
                                      {},
                                      R"({"cues":[{"down":)",
                                      "}]}",
                                      false});
}

TEST(TcStateFields, Cue) {
  // The sample holds two full messages, each with an output inside, so this read passes through
  // three record types.
  check_field_cases(FieldCases<TcCue>{part<TcCue>([](const TcState& s) { return s.cues.at(0); }),
                                      cue_text,
                                      cue_default,
                                      {},
                                      R"({"cues":[)",
                                      "]}",
                                      false});
}

TEST(TcStateFields, Music) {
  check_field_cases(FieldCases<TcMusic>{part<TcMusic>([](const TcState& s) { return s.music.at(0); }),
                                        music_text,
                                        music_default,
                                        {},
                                        R"({"music":[)",
                                        "]}",
                                        false});
}

TEST(TcStateFields, FolderRecAndLtc) {
  check_field_cases(FieldCases<TcFolder>{part<TcFolder>([](const TcState& s) { return s.folders.at(0); }),
                                         R"({"id":"f1","name":"Set"})",
                                         R"({"id":"","name":""})",
                                         {},
                                         R"({"folders":[)",
                                         "]}",
                                         false});
  // rec and ltc are single objects in the project, not lists, so the surrounding text has no
  // square brackets and the lambda needs no index.
  check_field_cases(FieldCases<TcRec>{part<TcRec>([](const TcState& s) { return s.rec; }),
                                      R"({"armed":true,"midi":true,"osc":true})",
                                      R"({"armed":false,"midi":false,"osc":false})",
                                      {},
                                      R"({"rec":)",
                                      "}",
                                      false});
  check_field_cases(FieldCases<TcLtc>{part<TcLtc>([](const TcState& s) { return s.ltc; }),
                                      R"({"reading":true})",
                                      R"({"reading":false})",
                                      {},
                                      R"({"ltc":)",
                                      "}",
                                      false});
}

TEST(TcStateFields, State) {
  const std::string sample = std::string(R"({"app":"Rec","fps":25,"project":"Show","activeFolderId":"f1",)") +
                             R"("playingFolderId":"f2","rec":{"armed":true},"ltc":{"reading":true},)" +
                             R"("folders":[{"id":"f1"}],"music":[)" + music_text + R"(],"cues":[)" +
                             cue_text + R"(],"outs":[)" + out_text + "]}";
  // An empty object for rec or ltc means that record with its own defaults, where the flags are
  // all false.
  const char* defaults =
      R"({"app":"","fps":0,"project":"","activeFolderId":null,"playingFolderId":null,"rec":{},"ltc":{},)"
      R"("folders":[],"music":[],"cues":[],"outs":[]})";
  // Here the project itself is the record, so `strict` serves as the reader directly and nothing
  // is put around the text.
  check_field_cases(FieldCases<TcState>{strict, sample, defaults, {}, "", "", false});
}

// The message gives the kind and value found and the record expected, but not the key. In a list
// it is the element's record that is named: true inside outs is reported against TcOut.
TEST(TcStateFields, AFieldOfTheWrongTypeNamesTheRecord) {
  EXPECT_EQ(strict(R"({"rec":5})").error(), "invalid type: integer `5`, expected struct TcRec");
  EXPECT_EQ(strict(R"({"outs":[true]})").error(), "invalid type: boolean `true`, expected struct TcOut");
}

}  // namespace
}  // namespace tamrix::show
