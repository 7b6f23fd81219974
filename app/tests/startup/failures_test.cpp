// Injected failures, one per row: a socket whose send fails, a MIDI system that refuses, a
// thread starter that refuses, a report folder that takes no file, a recorder that refuses the
// cue document, an analysis file that cannot be removed, a separation that throws. Each row
// expects the line it must print and the state or result it must leave; none may look like a
// success. Then MIDI learn beside a busy loop on every core: every message sent right after the
// reply is heard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/bodies.hpp"
#include "engine/engine.hpp"
#include "engine/song_store.hpp"
#include "fake_recorder/fake_recorder.hpp"
#include "fire/fire_fixture.hpp"
#include "fire/test_press.hpp"
#include "link/cue_push.hpp"
#include "midi/learn.hpp"
#include "osc/osc.hpp"
#include "platform/headless_shell.hpp"
#include "platform/threads.hpp"
#include "platform/udp_socket.hpp"
#include "rescheck/check.hpp"
#include "rescheck/fixture.hpp"
#include "rescheck/press.hpp"
#include "resnet/resolume_commands.hpp"
#include "resolume/composition.hpp"
#include "selftest/selftest.hpp"
#include "signals/signals.hpp"
#include "startup/single_instance.hpp"
#include "stemjob/job.hpp"
#include "stemjob/scripted_network.hpp"
#include "storage/data_dir.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// What a row did: the state or result it left, in words the row's expectation names.
using Inject = std::function<std::string()>;

// The rows are all built first and run afterwards by one loop. The expected texts are therefore
// fixed when a row is pushed, and whatever they name, such as a port or a folder, has to exist by
// then and outlive the list.
struct Row {
  const char* failure;
  Inject inject;
  std::string line;    // the start of the "[Tamrix] " line it must print once; "" for none
  std::string result;  // what it must leave instead of a success
};

// The search goes on one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa". An empty part would match at every position, which is why the loop over the rows skips
// empty lines.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The condition is asked before the clock, so one that already holds returns at once, whatever the
// limit. After that it is asked again every 5 ms.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A port on 127.0.0.1 that nobody holds at this moment.
std::uint16_t free_port() {
  // Port 0 lets the system choose. The result is 0 when no socket could be opened.
  auto socket = platform::UdpSocket::open(platform::UdpAddress::loopback, 0);
  return socket ? socket->port() : 0;
}

// The directory iterator's own descriptor is in the count too. It is there on each call, so it
// cancels out when two counts are subtracted.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A starter that refuses every thread, as a system out of threads does.
bool refuse_thread(std::string_view, platform::ThreadClass, platform::ThreadBody, std::string* why) {
  // The same text as in `refused` below, from which the rows build the lines they expect.
  if (why != nullptr) *why = std::strerror(EAGAIN);
  return false;
}
const std::string refused = std::strerror(EAGAIN);

// Sends every message to the IPv6 loopback from the IPv4 sender socket: the socket refuses it.
bool send_to_v6(osc::Output& sender, const engine::OscMessage& m, std::uint16_t port) {
  // The message is const, so its destination is replaced in a copy; the rest of it goes out as the
  // firing loop made it.
  engine::OscMessage to = m;
  to.host = "::1";
  to.port = port;
  return sender.send(to);
}

// The text stops at the opening bracket, so the row does not depend on how the system words the
// reason.
std::string osc_refused_line(std::uint16_t port) {
  return "[Tamrix] OSC to [::1]:" + std::to_string(port) + " is not sent (";
}

// A folder that takes no new file. Its write permission is taken away; root writes all the same,
// so there the folder's name holds a plain file, in which nothing can be made by anyone.
struct ClosedFolder {
  // The temporary folder must stay declared first, since the next member's path is built from it.
  test_support::TempDir tmp{"tamrix-closed"};
  std::filesystem::path folder = tmp / "reports";
  std::string why;
  ClosedFolder() {
    if (::geteuid() == 0) {
      // A path that goes through a plain file fails with ENOTDIR, for root as well.
      std::FILE* f = std::fopen(folder.c_str(), "w");
      std::fclose(f);
      why = std::strerror(ENOTDIR);
    } else {
      std::filesystem::create_directory(folder);
      // Only the write permission goes. Without the execute bit the folder could not be searched,
      // and the later exists() call on the report would throw instead of answering no.
      std::filesystem::permissions(folder,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      why = std::strerror(EACCES);
    }
  }
};

std::string read_stream(std::FILE* f) {
  std::rewind(f);
  std::string text;
  // The character is kept as an int, so that a 0xFF byte is not taken for the end of the file.
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

// A firing loop on a scripted clock whose sends the row makes fail.
struct Firing : fire::test::FireFixture {
  // The fixture is built by hand inside a row and not through TEST_F, so the pure virtual test
  // body needs a definition here.
  void TestBody() override {}
  // The log entries' live flags, as "live <flag>" texts joined.
  std::string live_flags() const {
    // Each log entry adds its own text, so two entries would read "live false, live false". A row
    // that expects "live false" thus also demands exactly one entry.
    std::string out;
    for (const auto& s : of("log"))
      out += std::string(out.empty() ? "" : ", ") + "live " + (s.on ? "true" : "false");
    return out.empty() ? "no log entry" : out;
  }
};

// A song with an analysis in an engine's table, and that song's analysis file, made a folder
// with something in it, so that it cannot be removed.
struct StaleAnalysis {
  // The order of the members matters: the engine and the analysis path are built from the
  // temporary folder, and the job channel from the engine.
  test_support::TempDir tmp{"tamrix-stale"};
  std::shared_ptr<engine::Engine> engine = engine::make_engine(tmp / "data", default_settings());
  // The receiver is opened before a row does anything, so that jobs queued by the row can be read
  // afterwards in state().
  engine::Receiver<engine::AnalysisJob> jobs = engine::open_job_channel(*engine);
  std::string hash = "0123456789abcdef";
  std::filesystem::path file = storage::analysis_path(tmp / "data", *SongHash::parse(hash));

  StaleAnalysis() {
    engine->songs.with([&](engine::SongTable& songs) {
      engine::SongEntry& e = songs[*SongHash::parse(hash)];
      e.doc.hash = hash;
      e.doc.name = "song";
      e.state = engine::SongState::ready;
      e.analysis = std::make_shared<const Analysis>();
    });
    // A folder with an entry in it stands where the analysis file would be, so removing it fails
    // with ENOTEMPTY, the reason line() expects.
    std::filesystem::create_directories(file / "kept");
  }
  std::string line() const {
    return "[Tamrix] " + file.string() + " could not be removed: " + std::strerror(ENOTEMPTY);
  }
  // What the song is left with: no stale analysis, and a forced analysis queued.
  std::string state() {
    // at() throws if the song has left the table, so a lost song cannot pass for a dropped
    // analysis.
    const bool dropped = engine->songs.with(
        [&](engine::SongTable& songs) { return songs.at(*SongHash::parse(hash)).analysis == nullptr; });
    std::string out = dropped ? "analysis dropped" : "old analysis kept";
    // This empties the queue, so a second call would find no job. Only a forced job for this very
    // song adds to the text, and two of them would add it twice and fail the row.
    while (auto job = jobs.try_recv()) {
      if (const auto* a = std::get_if<engine::AnalyzeJob>(&*job); a && a->hash == hash && a->force)
        out += ", analysed again";
    }
    return out;
  }
};

TEST(InjectedFailures, NoneReportsSuccess) {
  ::setenv("TAMRIX_NO_RES_PREFS", "1", 1);
  // An empty folder for TAMRIX_RESOLUME_DIR to name. It is declared before the rows because it has
  // to be there while they run.
  test_support::TempDir no_resolume{"tamrix-no-resolume"};
  ::setenv("TAMRIX_RESOLUME_DIR", no_resolume.path().c_str(), 1);

  // Each socket row has a port of its own, so the line it expects names a destination no other row
  // uses. The ports are chosen here because the expected lines are built before the rows run.
  const std::uint16_t fire_port = free_port();
  const std::uint16_t repress_port = free_port();
  const std::uint16_t test_port = free_port();
  const std::uint16_t check_port = free_port();
  std::vector<Row> rows;

  rows.push_back(
      {"a press whose OSC datagram the socket refuses",
       [&] {
         Firing f;
         // The hook passes the message to the engine's real OSC output, so both the refusal and
         // the printed line come from the code under test and not from the fixture.
         f.osc_leaves = [&](const engine::OscMessage& m) { return send_to_v6(f.engine->osc, m, fire_port); };
         // The press is due at 50 ms and held for 250 ms, so it ends at 300 ms, well within the
         // run.
         f.set_plan({fire::test::entry(fire::test::job("A", "n:1:60", 250, {"/a"}, {"/a/up"}), 50)});
         f.recorder_at(0.0);
         f.run_until(3.0);
         return f.live_flags();
       },
       osc_refused_line(fire_port), "live false"});

  rows.push_back({"a press whose MIDI note the MIDI system refuses",
                  [&] {
                    Firing f;
                    // Only the note is made to fail here; the OSC hook is left as the fixture has
                    // it. One refused part is enough for the entry to say "live false".
                    f.midi_leaves = false;
                    f.set_plan(
                        {fire::test::entry(fire::test::job("A", "n:1:60", 250, {"/a"}, {"/a/up"}), 50)});
                    f.recorder_at(0.0);
                    f.run_until(3.0);
                    return f.live_flags();
                  },
                  "", "live false"});

  rows.push_back(
      {"a preview's press again at its start, through a socket that refuses",
       [&] {
         Firing f;
         f.osc_leaves = [&](const engine::OscMessage& m) {
           return send_to_v6(f.engine->osc, m, repress_port);
         };
         f.engine->settings.with([](Settings& s) { s.arm = false; });
         // Held 60 ms from 980 ms, it covers the preview's start at 1000 ms.
         f.set_plan({fire::test::entry(fire::test::job("Cover", "", 60, {"/cov"}, {"/cov/up"}), 980)},
                    std::nullopt, true);
         // The preview's start is given on the scripted clock. The cover runs from 980 to 1040 ms,
         // so a preview that begins at 1000 ms lands inside it with 40 ms left, and the press has
         // to be made again.
         const double start = f.now();
         f.engine->preview_state.set(engine::PreviewState{"0123456789abcdef", 1.0, start, 1.0, true, true});
         f.run_until(start + 0.5);
         return f.live_flags();
       },
       osc_refused_line(repress_port), "live false"});

  rows.push_back(
      {"a test press through a socket that refuses, its note refused",
       [&] {
         auto engine = engine::make_engine("/nonexistent", default_settings());
         engine->settings.with([&](Settings& s) {
           // The host is IPv6 while the engine's sender is an IPv4 socket, so the send is refused
           // with no hook in between. The expected line names the port set here.
           s.resolume.host = "::1";
           s.resolume.oscPort = test_port;
           s.resolume.oscFromTc = false;
           s.midiOut = true;
         });
         Target t;
         t.id = "t1";
         t.kind = TargetKind::res;
         t.address = "/composition/layers/1/clips/1/connect";
         t.key = "n:2:61";
         // OSC goes through the engine's real sender, each note is reported as refused, and side
         // messages are dropped.
         fire::FireOutputs out{[engine](const engine::OscMessage& m) { return engine->osc.send(m); },
                               [](std::string_view, bool, std::uint8_t) { return false; },
                               [](fire::SideMessage) {}};
         const json::Value reply = fire::test_target_body(*engine, fire::TestPress{t, 20, std::nullopt}, out);
         // With both halves refused the reply counts nothing as sent. Its error names the note,
         // while the OSC refusal shows only in the printed line.
         return "sent " + json::dump(reply["sent"]) + ", error " +
                json::dump(reply.value("error", json::Value()));
       },
       osc_refused_line(test_port), "sent 0, error \"the MIDI note was not sent\""});

  rows.push_back(
      {"the Resolume check's presses and restores through a socket that refuses",
       [&] {
         fake::FakeResolume fake;
         fake.set_composition(check_composition());
         if (!fake.start()) return std::string("no fake Resolume");
         auto web = std::make_shared<rescheck::CheckWebClient>("127.0.0.1", fake.port());
         const auto doc = rescheck::http_get_text(*web, "/api/v1/composition");
         if (!doc) return "composition not read: " + doc.error();
         auto composition =
             std::make_shared<const resolume::Composition>(resolume::parse_composition((*doc)->root()));
         const rescheck::Selection sel =
             rescheck::select_items(*composition, rescheck::parse_check_options({"--yes", "--hold", "120"}));
         Settings settings = default_settings();
         settings.resolume.host = "::1";
         settings.resolume.restPort = fake.port();
         settings.resolume.oscPort = check_port;
         settings.resolume.oscFromTc = false;
         settings.midiOut = false;
         test_support::TempDir run{"tamrix-check-run"};
         auto engine = engine::make_engine(run.path(), settings);
         engine->composition.set(composition);
         // The 120 at the end repeats the "--hold" option given to the selection above.
         const rescheck::CheckContext ctx{composition, web, engine, settings, "::1", check_port, 120};
         std::string out;
         // Two of the selected items are enough, one for each way of checking: the layer's master
         // as a value, the clip's connect as a serial press. The rest are skipped.
         for (const rescheck::CheckItem& item : sel.items) {
           rescheck::CheckResult r;
           if (item.address == "/composition/layers/1/master") {
             r = rescheck::check_value_item(item, ctx);
           } else if (item.address == "/composition/layers/1/clips/1/connect") {
             std::atomic<std::uint64_t> done{0};
             // One item goes in, so one result is expected; at(0) throws if the list came back
             // empty.
             rescheck::ResultList results;
             rescheck::check_serial_items({item}, rescheck::connected_clips_snapshot(ctx), ctx, done, results,
                                          1);
             r = results.take().at(0);
           } else {
             continue;
           }
           // The notes are looked up through the check's own constants, so a change of their
           // wording does not break the row. The master must carry both notes, the clip only the
           // one about the press.
           const bool press = r.text.find(rescheck::press_not_sent_note) != std::string::npos;
           const bool restore = r.text.find(rescheck::restore_not_sent_note) != std::string::npos;
           out += item.address + ": status " + std::to_string(static_cast<int>(r.status)) +
                  (press ? ", press not sent" : "") + (restore ? ", restore not sent" : "") + "; ";
         }
         return out;
       },
       osc_refused_line(check_port),
       "/composition/layers/1/master: status 2, press not sent, restore not sent; "
       "/composition/layers/1/clips/1/connect: status 2, press not sent; "});

  rows.push_back({"a recorder that refuses the cue document, then takes it again",
                  [&] {
                    fake::FakeRecorder recorder;
                    if (!recorder.start()) return std::string("no fake recorder");
                    recorder.set_http_status(503);
                    recorder.set_http_fault(fake::HttpFault::http_error);
                    auto engine = engine::make_engine("/nonexistent", default_settings());
                    // The link is filled in by hand, with no real linking: the flag and the HTTP
                    // port point the push at the fake.
                    engine->link_state.with([&](engine::LinkState& l) {
                      l.linked = true;
                      l.http = recorder.http_port();
                    });
                    link::spawn_cue_push(*engine);
                    // The result of a push is not there when the spawn call returns, so the row
                    // polls the failing flag before it goes on.
                    if (!eventually([] { return link::cue_push_failing(); }))
                      return std::string("no failed push");
                    link::spawn_cue_push(*engine);  // still refused: nothing more to say
                    // The second push must have reached the recorder before the fault is lifted,
                    // or it could succeed and take the place of the third.
                    if (!recorder.wait_for_requests("/pads", 2, 20s)) return std::string("no second push");
                    recorder.set_http_fault(fake::HttpFault::none);
                    link::spawn_cue_push(*engine);
                    if (!eventually([] { return !link::cue_push_failing(); }))
                      return std::string("no push again");
                    return std::string("pushed again after the refusals");
                  },
                  "[Tamrix] Cue document to the recorder is not sent (HTTP 503)\n"
                  "[Tamrix] Cue document to the recorder is sent again\n",
                  "pushed again after the refusals"});

  rows.push_back(
      {"MIDI learn whose timer and test input get no thread",
       [&] {
         const std::uint16_t udp = free_port();
         ::setenv(midi::udp_port_variable, std::to_string(udp).c_str(), 1);
         platform::HeadlessShell shell;
         midi::MidiLearn::Config config;
         // With no MIDI systems, the UDP test input is the only input learn could have.
         config.systems = {};
         config.read_map = [] { return resfiles::ResolumeMidiMap{}; };
         // Both the test input and the timer ask this starter for a thread. The first refusal
         // shows in the printed line, the second in the "midi-learned" event, and the reply must
         // say that learn is off.
         config.start_thread = &refuse_thread;
         midi::MidiLearn learn(std::move(config));
         const json::Value reply = learn.start(shell, true);
         ::unsetenv(midi::udp_port_variable);
         const auto results = shell.events_named("midi-learned");
         // The test input's port was let go of: it can be bound again.
         const bool port_free = platform::UdpSocket::open(platform::UdpAddress::loopback, udp).has_value();
         // back() on an empty list is undefined, so an absent event is written as "none".
         return "reply " + json::dump(reply) + ", active " + (learn.active() ? "true" : "false") + ", port " +
                (port_free ? "free" : "held") + ", results " +
                (results.empty() ? std::string("none") : results.back().payload.dump());
       },
       "[Tamrix] cannot start the thread tmx-midi-learn (" + refused + "): MIDI learn has no UDP test input",
       "reply {\"on\":false}, active false, port free, results {\"error\":\"cannot start the thread "
       "tmx-midi-learn (" +
           refused + "): MIDI learn cannot time its wait\",\"msgs\":[]}"});

  rows.push_back({"the shortcut warm-up that gets no thread",
                  [] {
                    // The returned text is fixed, so the printed line is what this row really
                    // checks.
                    resnet::start_shortcut_warmup(&refuse_thread);
                    return std::string("not started");
                  },
                  "[Tamrix] cannot start the thread tmx-shortcuts (" + refused +
                      "): Resolume's shortcut files are read at the first read of the composition\n",
                  "not started"});

  rows.push_back({"the single-instance listener that gets no thread",
                  [] {
                    // The probe socket of free_port() is opened and closed between the two counts,
                    // so it does not show in the difference. The lock socket alone gives 1; a
                    // listener descriptor left open would make it 2.
                    const std::size_t before = open_descriptors();
                    std::uint16_t bound = 0;
                    const auto role = startup::claim_single_instance(
                        free_port(), {}, &bound, platform::steady_clock(), &refuse_thread);
                    // The lock socket is held; the listener's own descriptor went with its body.
                    const std::size_t added = open_descriptors() - before;
                    return std::string(role == startup::InstanceRole::holder ? "holder" : "not holder") +
                           ", descriptors added " + std::to_string(added);
                  },
                  "[Tamrix] cannot start the thread tamrix-show (" + refused +
                      "): a later start of Tamrix will not find this one\n",
                  "holder, descriptors added 1"});

  // Made outside the row's body, because the expected text needs the folder's path and the reason
  // for the refusal.
  ClosedFolder selftest_folder;
  const auto selftest_report = selftest_folder.folder / "Tamrix-selftest.txt";
  rows.push_back({"the self-test's report into a folder that takes no file",
                  [&] {
                    std::FILE* out = std::tmpfile();
                    std::FILE* err = std::tmpfile();
                    // The message goes to the streams passed in and not to stderr, so it is
                    // checked as part of the result and the row's line stays empty.
                    selftest::save_report(out, err, selftest_report, "ALL OK\n");
                    const std::string said = read_stream(out) + read_stream(err);
                    std::fclose(out);
                    std::fclose(err);
                    return said + (std::filesystem::exists(selftest_report) ? "file there" : "no file");
                  },
                  "", "cannot write " + selftest_report.string() + ": " + selftest_folder.why + "\nno file"});

  ClosedFolder check_folder;
  const auto check_report = check_folder.folder / "report.txt";
  rows.push_back(
      {"the Resolume check's report into a folder that takes no file, Resolume away",
       [&] {
         fake::FakeResolume fake;
         if (!fake.start()) return std::string("no fake Resolume");
         // With Resolume refusing connections the check ends early, with status 2. It must still
         // say that its report could not be written.
         fake.set_fault(fake::Fault::refused);
         const int rc = rescheck::resolume_check(
             {check_report.string(), "--yes", "--host", "127.0.0.1", "--rest", std::to_string(fake.port())});
         return "exit " + std::to_string(rc) +
                (std::filesystem::exists(check_report) ? ", file there" : ", no file");
       },
       "cannot write " + check_report.string() + ": " + check_folder.why + "\n", "exit 2, no file"});

  // Built before its row, as the expected line holds the path inside its temporary folder. Each of
  // the two reanalysis rows has its own, so neither sees the other's queued jobs.
  StaleAnalysis reanalysed;
  rows.push_back({"reanalyze over an analysis file that cannot be removed",
                  [&] {
                    (void)commands::reanalyze_body(*reanalysed.engine, reanalysed.hash);
                    return reanalysed.state();
                  },
                  reanalysed.line(), "analysis dropped, analysed again"});

  StaleAnalysis reloaded;
  rows.push_back({"a new tempo hint over an analysis file that cannot be removed",
                  [&] {
                    // The song's document is copied out of the table, so the new tempo reaches the
                    // engine only through reload_song.
                    SongDoc doc = reloaded.engine->songs.with([&](engine::SongTable& songs) {
                      return songs.at(*SongHash::parse(reloaded.hash)).doc;
                    });
                    doc.bpm = 128.0;
                    const json::Value reply = commands::reload_song(*reloaded.engine, doc);
                    // The command still answers ok when the old file stays behind. The failure is
                    // told by the printed line, and the analysis in memory must be gone all the
                    // same.
                    return "ok " + json::dump(reply.value("ok", json::Value())) + ", " + reloaded.state();
                  },
                  reloaded.line(), "ok true, analysis dropped, analysed again"});

  rows.push_back(
      {"a separation that throws",
       [] {
         test_support::TempDir tmp{"tamrix-stems-throw"};
         auto engine = engine::make_engine(tmp / "data", default_settings());
         const std::string hash = "00000000000f0001";
         // Half a second of sound at 44100 Hz; add_song below is given the same 0.5.
         const signals::StereoSong song = signals::demo_song(0.5, 44100);
         const std::vector<signals::Samples> channels = {song.left, song.right};
         engine::add_song(
             *engine, hash, "song.wav",
             std::make_shared<const std::vector<std::uint8_t>>(signals::wav_pcm16(channels, 44100)), "", 0.5,
             "");
         stemjob::Stems stems;
         stemjob::set_stem_model(stems,
                                 scripted_model(std::make_shared<ScriptedNetwork>(
                                     [](auto, auto) -> std::expected<ScriptedNetwork::Outputs, std::string> {
                                       // The network could return an error through std::expected;
                                       // it throws instead, to take the other path. The job runs
                                       // in this thread, so it must catch the exception itself and
                                       // store it as an error status, or the row would throw too.
                                       throw std::runtime_error("no room for the window");
                                     })));
         stemjob::run_stems_job(stems, *engine, hash, [] { return std::optional<std::filesystem::path>(); });
         const auto status = stemjob::stored_stems_status(stems, hash);
         if (!status) return std::string("no status");
         return std::string(enum_name(status->state)) + ": " + status->error;
       },
       "", "error: internal error: no room for the window"});

  // Stderr is captured anew for each row, so a line already printed by an earlier row is not
  // counted again. The checks do not stop the test: a failed row leaves the rest to run.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failure);
    ::testing::internal::CaptureStderr();
    const std::string result = row.inject();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, row.result);
    // A row with an empty line leaves stderr unchecked; only its result counts.
    if (!row.line.empty()) {
      EXPECT_EQ(count_of(err, row.line), 1u) << err;
    }
  }
  ::unsetenv("TAMRIX_RESOLUME_DIR");
  ::unsetenv("TAMRIX_NO_RES_PREFS");
}

// A busy loop on every core, from construction to destruction (also when an assertion leaves
// the test early).
class BusyCores {
 public:
  BusyCores() {
    // The threads hold a pointer to this object and not to their place in the vector, so the
    // vector may grow while they run.
    for (unsigned i = 0; i < platform::available_cores(); ++i)
      loops_.emplace_back([this] {
        // Relaxed order is enough, because the flag hands over no other data.
        while (busy_.load(std::memory_order_relaxed)) {}
      });
  }
  ~BusyCores() {
    // The flag must fall first. Clearing the vector joins each thread, and the loops do not look
    // at the jthread's stop token, so the join would otherwise never end.
    busy_.store(false);
    loops_.clear();
  }
  // The loops read the flag through this object's address, so it must not be copied.
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::atomic<bool> busy_{true};
  std::vector<std::jthread> loops_;
};

// MIDI learn with a busy loop on every core beside it: a message sent right after each reply
// is heard every time, as the test input listens before the reply names it.
TEST(LearnUnderLoad, EveryMessageSentAfterTheReplyIsHeard) {
  const std::uint16_t port = free_port();
  ASSERT_NE(port, 0);
  ::setenv(midi::udp_port_variable, std::to_string(port).c_str(), 1);
  resfiles::ResolumeMidiMap map;
  map.app = "Resolume Arena";
  map.preset = "Live";
  // It describes the message sent below: 0xB0 is a control change on channel 1, followed by
  // controller 7 and the value 99.
  resolume::MidiShortcut cc;
  cc.device = "UDP Test";
  cc.param = "ParamRange";
  cc.path = "/composition/layers/1/video/opacity";
  cc.kind = "cc";
  cc.channel = 1;
  cc.number = 7;
  map.shortcuts = {cc};
  platform::HeadlessShell shell;
  midi::MidiLearn::Config config;
  config.systems = {};
  config.read_map = [map] { return map; };
  midi::MidiLearn learn(std::move(config));

  const auto udp = platform::UdpSocket::create();
  ASSERT_TRUE(udp.has_value());
  const std::uint8_t message[3] = {0xB0, 7, 99};

  constexpr std::size_t rounds = 64;
  {
    // The scope ends the load before the final checks and the switching off of learn.
    BusyCores busy;
    for (std::size_t round = 1; round <= rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const json::Value reply = learn.start(shell, true);
      ASSERT_EQ(reply.value("ports", json::Value()), json::Value::array({"UDP Test"}));
      // Once, right after the reply, with nothing waited for.
      ASSERT_EQ(udp->send_to_loopback(port, std::string_view(reinterpret_cast<const char*>(message), 3)), 3);
      // The shell keeps the events of earlier rounds, so round n waits for n of them in all.
      ASSERT_TRUE(shell.wait_for_events("midi-learned", round, 30s)) << "the message was not heard";
    }
  }
  // A failed learn is reported under the same event name and would satisfy the wait above. It has
  // no port, reads as "" here, and so fails.
  for (const auto& e : shell.events_named("midi-learned")) EXPECT_EQ(e.payload.value("port", ""), "UDP Test");
  (void)learn.start(shell, false);
  ::unsetenv(midi::udp_port_variable);
}

}  // namespace
}  // namespace tamrix::test
