// End to end through the test driver: a real process over a real data directory,
// commands in on standard input, replies and events out as JSON lines.

#include "driver_process.hpp"
#include "documents/settings_json.hpp"

namespace tamrix::test {
namespace {

TEST(DriverProgram, SongRoadThroughTheCommands) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data dir";
  write_wav(tmp.path() / "first.wav", 0.5, 1);
  write_wav(tmp.path() / "second.wav", 0.5, 2);
  std::string first, second;
  Json imported_pads;
  {
    Driver d(data);
    Json ready = d.next();
    EXPECT_EQ(ready, (Json{{"event", "ready"}, {"payload", true}}));

    Json opened =
        d.ask(1, "open_files",
              {{"paths", {(tmp.path() / "first.wav").string(), (tmp.path() / "second.wav").string()}}});
    ASSERT_TRUE(opened.contains("reply")) << opened.dump();
    first = opened["reply"][0]["hash"];
    second = opened["reply"][1]["hash"];
    ASSERT_NE(first, second);
    // The analyses fill in each song's duration: let them end first, so the document edited
    // below is the one the export writes.
    d.wait_until_settled({first, second});

    // Edit the first song.
    Json doc = d.ask(2, "get_doc", {{"hash", first}})["reply"]["doc"];
    doc["name"] = "First, edited";
    doc["pads"] =
        Json::array({{{"name", "Hit"}, {"targets", {{{"id", "t1"}, {"kind", "midi"}, {"key", "n:3:60"}}}}}});
    Json saved = d.ask(3, "save_song", {{"doc", doc}});
    ASSERT_EQ(saved["reply"]["ok"], true) << saved.dump();
    EXPECT_EQ(saved["reply"]["doc"]["pads"][0]["id"], "p1");

    // Export, read back, import into the second song.
    const std::string pads_path = (tmp.path() / "exports" / "first.tamrix").string();
    EXPECT_EQ(d.ask(4, "export_song", {{"hash", first}, {"path", pads_path}})["reply"], Json({{"ok", true}}));
    Json read = d.ask(5, "read_tamrix", {{"path", pads_path}});
    EXPECT_EQ(read["reply"]["song"], saved["reply"]["doc"]);
    Json imported = d.ask(6, "import_pads", {{"hash", second}, {"path", pads_path}});
    ASSERT_EQ(imported["reply"]["ok"], true) << imported.dump();
    imported_pads = imported["reply"]["doc"]["pads"];
    EXPECT_EQ(imported_pads, saved["reply"]["doc"]["pads"]);
    EXPECT_EQ(imported["reply"]["doc"]["name"], "second.wav");
    // The imported target's MIDI key is remembered for the second song, on disk too.
    const auto settings = settings_from_text(read_text(data / "settings.json"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->keys.at(second + "/p1/t1"), "n:3:60");

    // Rejections and failures.
    EXPECT_EQ(d.ask(7, "Get_doc", {{"hash", first}}),
              (Json{{"id", 7}, {"error", "Command Get_doc not found"}}));
    EXPECT_EQ(d.ask(8, "save_song", Json::object())["error"],
              "invalid args `doc` for command `save_song`: command save_song missing required key doc");
    d.send({{"id", 9}, {"cmd", "get_log"}, {"bytes", "AAE="}});
    EXPECT_EQ(
        d.await(9)["error"],
        "invalid args `since` for command `get_log`: command get_log expected a value for key since but the "
        "IPC call used a bytes payload");
    EXPECT_EQ(d.ask(10, "read_tamrix", {{"path", (tmp.path() / "first.wav").string()}})["reply"],
              (Json{{"error", "not a Tamrix file"}, {"ok", false}}));
    EXPECT_EQ(d.ask(11, "import_pads", {{"hash", "0000000000000000"}, {"path", pads_path}})["reply"],
              (Json{{"error", "no such song"}, {"ok", false}}));
    d.send_raw("not json\n");
    EXPECT_TRUE(d.await(nullptr).contains("error"));

    // Several asynchronous calls at once, then the end of input: every reply still comes.
    for (int i = 100; i < 110; ++i) d.send({{"id", i}, {"cmd", "get_song"}, {"args", {{"hash", first}}}});
    EXPECT_EQ(d.finish(), 0);
    for (int i = 100; i < 110; ++i) EXPECT_EQ(d.await(i)["reply"]["doc"]["name"], "First, edited") << i;
    // Every line is compact JSON text.
    for (const std::string& line : d.lines) EXPECT_EQ(Json::parse(line).dump(), line);
  }
  // A second start finds both songs with their pads.
  {
    Driver d(data);
    EXPECT_EQ(d.next()["event"], "ready");
    EXPECT_EQ(d.ask(1, "get_doc", {{"hash", second}})["reply"]["doc"]["pads"], imported_pads);
    EXPECT_EQ(d.ask(2, "get_doc", {{"hash", first}})["reply"]["doc"]["name"], "First, edited");
    EXPECT_EQ(d.ask(3, "quit_app", Json::object())["reply"], nullptr);
    EXPECT_EQ(d.finish(), 0);
  }
}

TEST(DriverProgram, QuitEndsTheDriverWhileInputStaysOpen) {
  TempDir tmp;
  write_wav(tmp.path() / "song.wav", 0.5, 1);
  Driver d(tmp.path() / "data");
  EXPECT_EQ(d.next()["event"], "ready");
  // Work still running on the pool when the quit comes: its reply is still given.
  d.send({{"id", 1}, {"cmd", "open_files"}, {"args", {{"paths", {(tmp.path() / "song.wav").string()}}}}});
  // The quit and a line behind it arrive together; the line after the quit is not read.
  d.send_raw(R"({"id":2,"cmd":"quit_app","args":{}})"
             "\n"
             R"({"id":3,"cmd":"app_info","args":{}})"
             "\n");
  EXPECT_EQ(d.wait_exit(), 0);  // standard input is still open
  EXPECT_TRUE(d.await(1).contains("reply"));
  EXPECT_EQ(d.await(2), (Json{{"id", 2}, {"reply", nullptr}}));
  for (const std::string& line : d.lines) EXPECT_EQ(line.find(R"("id":3)"), std::string::npos) << line;
}

// Every file under `dir` with its bytes.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? read_text(e.path()) : "<folder>";
  }
  return out;
}

TEST(DriverProgram, BadCallsChangeNothingOnDisk) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  // A stored song document whose audio is gone: kept on disk, not loaded.
  fs::create_directories(data / "songs");
  const std::string stored = R"({"hash":"00000000000000aa","name":"gone","path":"/nowhere/gone.wav"})";
  std::ofstream(data / "songs" / "00000000000000aa.json") << stored;
  std::ofstream(tmp.path() / "pads.tamrix")
      << R"({"app":"Tamrix","kind":"pads","song":{"pads":[{"id":"x"}]}})";
  const std::string pads = (tmp.path() / "pads.tamrix").string();
  Driver d(data);
  EXPECT_EQ(d.next()["event"], "ready");
  const auto before = tree(data);

  struct Case {
    const char* cmd;
    Json args;
    Json outcome;  // {"reply": ...} or {"error": ...}
  };
  const Json no_song = {{"reply", {{"error", "no such song"}, {"ok", false}}}};
  const Case cases[] = {
      {"save_song", {{"doc", {{"hash", "../settings"}, {"name", "x"}}}}, no_song},
      {"save_song", {{"doc", {{"hash", "00000000000000aa"}}}}, no_song},
      {"save_song",
       {{"doc", {{"hash", "00000000000000aa"}, {"bpm", "fast"}}}},
       {{"error",
         "invalid args `doc` for command `save_song`: invalid type: string \"fast\", expected f64"}}},
      {"import_pads", {{"hash", "../../songs/00000000000000aa"}, {"path", pads}}, no_song},
      {"import_pads",
       {{"hash", "00000000000000aa"}, {"path", (data / "songs" / "00000000000000aa.json").string()}},
       {{"reply", {{"error", "not a Tamrix file"}, {"ok", false}}}}},
      {"export_song",
       {{"hash", "00000000000000aa"}, {"path", (data / "songs" / "x.json").string()}},
       no_song},
      {"export_song",
       {{"hash", "00000000000000aa"}},
       {{"error",
         "invalid args `path` for command `export_song`: command export_song missing required key path"}}},
      {"set_settings",
       {{"pach", {{"lang", "en"}}}},
       {{"error",
         "invalid args `patch` for command `set_settings`: command set_settings missing required key "
         "patch"}}},
      {"get_doc", {{"hash", "00000000000000aa"}}, {{"reply", nullptr}}},
      {"remove_song", {{"hash", "../00000000000000aa"}}, {{"reply", {{"error", "missing"}, {"ok", false}}}}},
      {"reanalyze", {{"hash", "../songs/00000000000000aa"}}, {{"reply", nullptr}}},
      {"get_log",
       {{"since", -1}},
       {{"error", "invalid args `since` for command `get_log`: invalid value: integer `-1`, expected u64"}}},
      {"save_songs", {{"doc", Json::object()}}, {{"error", "Command save_songs not found"}}},
  };
  int id = 0;
  for (const auto& c : cases) {
    Json outcome = d.ask(++id, c.cmd, c.args);
    outcome.erase("id");
    EXPECT_EQ(outcome, c.outcome) << c.cmd << " " << c.args.dump();
  }
  // Numbers as the page's text writes them, which a JSON value cannot keep apart.
  const std::pair<const char*, const char*> written[] = {
      {"18446744073709551616",
       "invalid args `since` for command `get_log`: invalid value: integer `18446744073709551616`, expected "
       "u64"},
      {"1e3",
       "invalid args `since` for command `get_log`: invalid type: floating point `1000.0`, expected u64"},
  };
  for (const auto& [number, error] : written) {
    const std::string line_id = std::string("written ") + number;
    d.send_raw(R"({"id": ")" + line_id + R"(", "cmd": "get_log", "args": {"since": )" + number + "}}\n");
    Json outcome = d.await(line_id);
    outcome.erase("id");
    EXPECT_EQ(outcome, (Json{{"error", error}})) << number;
  }
  // The same inside a record argument, at any depth.
  const std::pair<const char*, const char*> in_records[] = {
      {R"("save_song", "args": {"doc": {"hash": "00000000000000aa", "pads": [{"rule": {"bars": 18446744073709551616}}]}}})",
       "invalid args `doc` for command `save_song`: invalid value: integer `18446744073709551616`, expected "
       "u32"},
      {R"("test_target", "args": {"target": {"port": -9223372036854775809}}})",
       "invalid args `target` for command `test_target`: invalid value: integer `-9223372036854775809`, "
       "expected "
       "u16"},
  };
  int record_line = 0;
  for (const auto& [call, error] : in_records) {
    const std::string line_id = "record " + std::to_string(++record_line);
    d.send_raw(R"({"id": ")" + line_id + R"(", "cmd": )" + call + "\n");
    Json outcome = d.await(line_id);
    outcome.erase("id");
    EXPECT_EQ(outcome, (Json{{"error", error}})) << call;
  }
  EXPECT_EQ(d.finish(), 0);
  EXPECT_EQ(tree(data), before);
  EXPECT_EQ(read_text(data / "songs" / "00000000000000aa.json"), stored);
}

}  // namespace
}  // namespace tamrix::test
