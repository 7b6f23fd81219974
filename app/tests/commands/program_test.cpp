// The command table as the page meets it: names, rejections, and the commands
// whose subsystems this build does not have yet.
#include "commands/program.hpp"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "fixture.hpp"
#include "json/json.hpp"
#include "midi/midi_out.hpp"

namespace tamrix::test {
namespace {

using platform::Reply;

using ProgramTest = CommandFixture;

TEST_F(ProgramTest, TheTablePassesItsCheckWithEveryCommandHandled) {
  const auto table = commands::program_commands(*shell, [p = live::make_program(engine)] { return p; });
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->entries().size(), 35u);
  for (const auto& c : table->entries()) EXPECT_TRUE(c.handler) << c.name;
}

TEST_F(ProgramTest, EveryCommandIsRoutedAndNothingElse) {
  const auto& names = dispatcher.table().entries();
  std::set<std::string_view> unique;
  for (const auto& n : names) unique.insert(n.name);
  EXPECT_EQ(names.size(), 35u);
  EXPECT_EQ(unique.size(), 35u);
  for (const auto& n : names) EXPECT_TRUE(dispatcher.has(n.name)) << n.name;
  for (const char* name : {"get_State", "get_state ", " get_state", "save-song", "getState"}) {
    EXPECT_EQ(rejection(name, Json::object()), std::string("Command ") + name + " not found");
  }
}

TEST_F(ProgramTest, SynchronousOnTheCallerAsynchronousOnAWorker) {
  // Arguments are decoded where the command runs, so even a rejection of an
  // asynchronous command comes from a worker thread.
  const auto caller = std::this_thread::get_id();
  for (const auto& n : dispatcher.table().entries()) {
    auto promise = std::make_shared<std::promise<std::thread::id>>();
    auto future = promise->get_future();
    dispatcher.dispatch(n.name, Json::object(),
                        [promise](Reply) { promise->set_value(std::this_thread::get_id()); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << n.name;
    if (n.runs == commands::Runs::main) {
      EXPECT_EQ(future.get(), caller) << n.name;
    } else {
      EXPECT_NE(future.get(), caller) << n.name;
    }
  }
}

TEST_F(ProgramTest, TheCheckIsNotStartedFromAProcessThatIsNotTheProgram) {
  // Only the program (or the driver) runs its check mode; a test binary must not start itself.
  EXPECT_EQ(call("res_check_status", Json::object()), R"({"running":false})");
  EXPECT_EQ(call("res_check_start", Json{{"all", nullptr}}), R"({"error":"exe","ok":false})");
  EXPECT_EQ(call("res_check_stop", Json::object()), R"({"ok":true})");
  EXPECT_EQ(call("res_check_status", Json::object()), R"({"running":false})");
}

TEST_F(ProgramTest, MidiPortsListsTheDestinations) {
  const Json ports = call_json("midi_ports");
  ASSERT_TRUE(ports.is_array()) << ports;
  EXPECT_EQ(ports, Json(midi::MidiOut().list()));
}

TEST_F(ProgramTest, ArgumentsAreCheckedEvenWhereTheBodyIsMissing) {
  struct Case {
    const char* name;
    platform::Payload payload;
    const char* text;
  };
  const Case cases[] = {
      {"midi_learn", Json{{"on", 1}},
       "invalid args `on` for command `midi_learn`: invalid type: integer `1`, expected a boolean"},
      {"resolume_watch", Json{{"on", "true"}},
       "invalid args `on` for command `resolume_watch`: invalid type: string \"true\", expected a boolean"},
      {"res_check_start", Json{{"all", "yes"}},
       "invalid args `all` for command `res_check_start`: invalid type: string \"yes\", expected a boolean"},
      {"preview_set", Json{{"hash", "h"}, {"playing", true}, {"t", 1}, {"fire", false}, {"from", "x"}},
       "invalid args `from` for command `preview_set`: invalid type: string \"x\", expected f64"},
      {"preview_set", Json{{"hash", "h"}, {"t", 1}},
       "invalid args `playing` for command `preview_set`: command preview_set missing required key playing"},
      {"test_target", Json{{"target", Json::object()}, {"flashMs", 4294967296LL}},
       "invalid args `flashMs` for command `test_target`: invalid value: integer `4294967296`, expected u32"},
      {"test_target", Json{{"target", "x"}},
       "invalid args `target` for command `test_target`: invalid type: string \"x\", expected struct Target"},
      {"stem_audio", Json{{"hash", "h"}},
       "invalid args `name` for command `stem_audio`: command stem_audio missing required key name"},
      {"stems_status", std::vector<std::uint8_t>{1, 2},
       "invalid args `hash` for command `stems_status`: command stems_status expected a value for key hash "
       "but "
       "the IPC call used a bytes payload"},
      {"get_log", Json{{"since", -1}},
       "invalid args `since` for command `get_log`: invalid value: integer `-1`, expected u64"},
      {"open_files", Json{{"paths", "/tmp/a.wav"}},
       "invalid args `paths` for command `open_files`: invalid type: string \"/tmp/a.wav\", expected a "
       "sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection(c.name, c.payload), c.text) << c.name;
  // Commands without arguments take any payload.
  EXPECT_EQ(call_reply("app_info", std::vector<std::uint8_t>{9}).kind, Reply::Kind::json);
}

// A payload read from JSON text, as the shells read the page's calls.
platform::Payload payload_of(std::string_view text) {
  json::BigIntegers big;
  auto v = json::parse(text, big);
  EXPECT_TRUE(v) << text;
  platform::Payload p = v ? std::move(*v) : Json();
  p.big_integers = std::move(big);
  return p;
}

TEST_F(ProgramTest, AnIntegerBeyond64BitsInsideARecordArgumentIsOutOfRange) {
  // Each number goes in place of "N"; the reply is the rejection, or for a number the field
  // takes, the reply of `taken` (for test_target the next argument's rejection: the record read).
  struct Field {
    const char* command;
    const char* args;  // a payload text holding N once
    const char* key;   // the argument holding it
    const char* type;  // the field's type
    const char* inside;
    const char* taken;  // the reply of a call whose record reads
  };
  const std::string flash_ms_refused =
      "invalid args `flashMs` for command `test_target`: invalid type: string \"x\", expected u32";
  const Field fields[] = {
      {"test_target", R"({"target": {"port": N}, "flashMs": "x"})", "target", "u16", "65535",
       flash_ms_refused.c_str()},
      // The array form of a target: port is its ninth field.
      {"test_target", R"({"target": ["", "", "", null, null, [], [], "", N], "flashMs": "x"})", "target",
       "u16", "0", flash_ms_refused.c_str()},
      {"test_target", R"({"target": {"msgs": [{"address": "/a"}, {"choices": N}]}, "flashMs": "x"})",
       "target", "i32", "-2147483648", flash_ms_refused.c_str()},
      {"test_target", R"({"pad": {"rule": {"bars": N}}, "target": {}})", "pad", "u32", "4294967295", nullptr},
      {"test_target", R"({"target": {}, "pad": {"rule": {"pos": [1, 2, N]}}})", "pad", "u8", "255", nullptr},
      {"test_target", R"({"target": {}, "pad": {"targets": [{}, {"port": N}]}})", "pad", "u16", "7000",
       nullptr},
      {"test_target", R"({"target": {}, "pad": {"swaps": [{"targets": [{"msgs": [{"choices": N}]}]}]}})",
       "pad", "i32", "2147483647", nullptr},
      {"save_song", R"({"doc": {"hash": "00000000000000aa", "beatsPerBar": N}})", "doc", "u8", "255",
       R"({"error":"no such song","ok":false})"},
      {"save_song", R"({"doc": {"hash": "00000000000000aa", "pads": [{"rule": {"levelMin": N}}]}})", "doc",
       "u8", "0", R"({"error":"no such song","ok":false})"},
      {"save_song", R"({"doc": {"hash": "00000000000000aa", "downbeatShift": N}})", "doc", "i32",
       "-2147483648", R"({"error":"no such song","ok":false})"},
  };
  // A pad that reads gives the reply of the default pad.
  const std::string pad_taken =
      call("test_target", Json{{"target", Json::object()}, {"pad", Json::object()}});

  auto with = [](std::string_view args, std::string_view number) {
    std::string text(args);
    return text.replace(text.find('N'), 1, number);
  };
  auto reply_text = [&](const Field& f, std::string_view number) {
    const Reply r = call_reply(f.command, payload_of(with(f.args, number)));
    return r.text;
  };
  for (const Field& f : fields) {
    const std::string prefix = std::string("invalid args `") + f.key + "` for command `" + f.command + "`: ";
    const std::string type = f.type;
    const std::pair<const char*, std::string> outcomes[] = {
        {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected " + type},
        {"-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected " + type},
        {"123456789012345678901234567890",
         "invalid value: integer `123456789012345678901234567890`, expected " + type},
        // Inside 64 bits, beyond the field.
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected " + type},
        {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected " + type},
        // A fraction or an exponent makes a float, whatever its size.
        {"1e3", "invalid type: floating point `1000.0`, expected " + type},
        {"1.0", "invalid type: floating point `1.0`, expected " + type},
        {"18446744073709551616.0", "invalid type: floating point `1.8446744073709552e19`, expected " + type},
    };
    for (const auto& [number, reason] : outcomes) {
      EXPECT_EQ(reply_text(f, number), prefix + reason) << f.args << " with " << number;
    }
    const std::string taken = f.taken != nullptr ? std::string(f.taken) : pad_taken;
    EXPECT_EQ(reply_text(f, f.inside), taken) << f.args << " with " << f.inside;
  }
}

TEST_F(ProgramTest, AnIntegerBeyond64BitsIsKnownWhereTheTextPutIt) {
  const std::string port_refused =
      "invalid args `target` for command `test_target`: invalid value: integer `18446744073709551616`, "
      "expected u16";
  // Of a key given twice, the later value is the one read, with what the text wrote in it.
  EXPECT_EQ(
      call_reply("test_target",
                 payload_of(R"({"target": {"port": 18446744073709551616}, "target": {"port": 1.0}})"))
          .text,
      "invalid args `target` for command `test_target`: invalid type: floating point `1.0`, expected u16");
  EXPECT_EQ(call_reply("test_target",
                       payload_of(R"({"target": {"port": 1.0}, "target": {"port": 18446744073709551616}})"))
                .text,
            port_refused);
  // The same number under another argument, or under another field, is not this field's.
  EXPECT_EQ(
      call_reply("test_target",
                 payload_of(R"({"x": {"port": 18446744073709551616}, "target": {"port": 1e3}})"))
          .text,
      "invalid args `target` for command `test_target`: invalid type: floating point `1000.0`, expected u16");
  // A text field given such a number names it as written too.
  EXPECT_EQ(call_reply("test_target", payload_of(R"({"target": {"host": -9223372036854775809}})")).text,
            "invalid args `target` for command `test_target`: invalid type: integer `-9223372036854775809`, "
            "expected a string");
  EXPECT_EQ(call_reply("test_target",
                       payload_of(R"({"target": {"args": [{"type": 18446744073709551616, "value": 1}]}})"))
                .text,
            "invalid args `target` for command `test_target`: invalid type: integer `18446744073709551616`, "
            "expected a string");
  // A value built in the program, with no text behind it, names the float it holds.
  EXPECT_EQ(rejection("test_target", Json{{"target", {{"port", 18446744073709551616.0}}}}),
            "invalid args `target` for command `test_target`: invalid type: floating point "
            "`1.8446744073709552e19`, expected u16");
}

TEST_F(ProgramTest, CallsBeforeStartUpAreRefused) {
  commands::Dispatcher early(commands::program_commands(*shell, [] { return nullptr; }).value(), 1);
  auto p = std::make_shared<std::promise<Reply>>();
  auto future = p->get_future();
  early.dispatch("get_song", Json{{"hash", "0123456789abcdef"}},
                 [p](Reply r) { p->set_value(std::move(r)); });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Reply r = future.get();
  EXPECT_EQ(r.kind, Reply::Kind::failure);
  EXPECT_EQ(r.text, commands::not_started_text);
}

TEST_F(ProgramTest, AppInfoAndTheRecorderPort) {
  ::unsetenv("TAMRIX_TC_PORT");
  Json info = call_json("app_info");
  EXPECT_EQ(info["tcPort"], 47404);
  EXPECT_EQ(info["version"], "1.6.1");
  EXPECT_EQ(info["dataDir"], data_dir().string());
  struct Case {
    const char* value;
    int port;
  };
  for (const Case c :
       {Case{"+5000", 5000}, Case{"0", 0}, Case{"65535", 65535}, Case{"65536", 47404}, Case{" 5000", 47404},
        Case{"-1", 47404}, Case{"+", 47404}, Case{"12a", 47404}, Case{"00000000000000080", 80}}) {
    ::setenv("TAMRIX_TC_PORT", c.value, 1);
    EXPECT_EQ(call_json("app_info")["tcPort"], c.port) << c.value;
  }
  ::unsetenv("TAMRIX_TC_PORT");
}

TEST_F(ProgramTest, PadPresetsComeFromTheEngine) {
  EXPECT_EQ(call_json("pad_preset", {{"name", "classic"}}).size(), 8u);
  EXPECT_EQ(call_json("pad_preset", {{"name", "anything"}}).size(), 16u);
  EXPECT_EQ(rejection("pad_preset", Json{{"name", 1}}),
            "invalid args `name` for command `pad_preset`: invalid type: integer `1`, expected a string");
}

TEST_F(ProgramTest, QuitAsksTheShellToEndWithStatusZero) {
  EXPECT_EQ(call("quit_app"), "null");
  EXPECT_EQ(shell->exit_status(), 0);
}

// A shell whose loop cannot take an exit request.
class UnreachableLoopShell final : public platform::Shell {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  bool request_exit(int) override {
    ++requests;
    return false;
  }
  void bring_forward() override {}
  int requests = 0;
};

TEST_F(ProgramTest, QuitThatCannotReachTheLoopSaysSoAndLeavesTheProcessRunning) {
  // Ending the process here would pull it from under the worker threads; the call is
  // refused instead and this test goes on running.
  // An exit from inside the call would end the test binary with status 0 and no verdict;
  // this hook turns such an exit into a failing status.
  static std::atomic<bool> in_quit_call{false};
  static const int hooked = std::atexit([] {
    if (in_quit_call.load()) std::_Exit(1);
  });
  ASSERT_EQ(hooked, 0);
  UnreachableLoopShell unreachable;
  commands::Dispatcher d(
      commands::program_commands(unreachable, [p = live::make_program(engine)] { return p; }).value(), 1);
  std::optional<Reply> reply;
  in_quit_call.store(true);
  d.dispatch("quit_app", Json::object(), [&](Reply r) { reply = std::move(r); });
  in_quit_call.store(false);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, Reply::Kind::failure);
  EXPECT_EQ(reply->text, commands::quit_unreachable_text);
  EXPECT_EQ(unreachable.requests, 1);
}

TEST_F(ProgramTest, PressLogSinceACursor) {
  engine->press_log.with([](engine::PressLog& log) {
    for (std::uint64_t ms : {10u, 20u, 20u, 35u}) {
      engine::PressLogEntry e;
      e.ms = ms;
      e.song = "s";
      e.pad = "Kick";
      e.label = "Kick → Layer 1";
      e.color = "#ff0000";
      e.frame = 12.5;
      e.tSong = 0.5;
      e.lateMs = std::numeric_limits<double>::quiet_NaN();
      e.rec = true;
      log.push_back(e);
    }
  });
  EXPECT_EQ(call("get_log", {{"since", 35}}), "[]");
  EXPECT_EQ(call("get_log", {{"since", 20}}),
            R"([{"color":"#ff0000","frame":12.5,"label":"Kick → Layer 1","lateMs":null,"live":false,"ms":35,)"
            R"("pad":"Kick","rec":true,"song":"s","tSong":0.5}])");
  EXPECT_EQ(call_json("get_log", {{"since", 0}}).size(), 4u);
}

}  // namespace
}  // namespace tamrix::test
