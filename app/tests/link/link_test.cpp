// The link thread against the fake recorder, on the real clock.
#include <gtest/gtest.h>

#include <cmath>

#include "link_fixture.hpp"
#include "show/show_clock.hpp"

namespace tamrix::link::test {
namespace {

// Runs the real link thread against the fake recorder and watches what it writes into the engine:
// link state, show clock, loaded project, plan generation and job queue. A test usually prepares
// the recorder, calls start_link(), then changes what the recorder sends or serves. The thread
// works alongside the test, so expected changes are awaited with eventually(), while checks that
// nothing happens need a fixed pause first. Clock reports travel as datagrams; projects built here
// are served over HTTP at /state.
nlohmann::json project(double fps, nlohmann::json music = nlohmann::json::array()) {
  return {{"app", "Tovalic"}, {"fps", fps}, {"project", "Show"}, {"music", std::move(music)}};
}

// The name is derived from the id, so music("m1", "a1") is called "m1.wav"; the job test relies on
// this to tell which item a job came from.
nlohmann::json music(const std::string& id, const std::string& audio) {
  return {{"id", id}, {"audio", audio}, {"name", id + ".wav"}, {"mime", "audio/wav"}, {"startFrame", 0}};
}

// The thread belongs to the derived struct, so it is stopped and joined before the base fixture's
// recorder and socket are destroyed. It starts only on start_link(), which lets a test set up the
// recorder first.
struct LinkTest : RecorderFixture {
  std::unique_ptr<LinkThread> link_thread;
  void start_link() { link_thread = std::make_unique<LinkThread>(engine, socket); }
  bool wait_linked() {
    return eventually([&] { return link().linked; });
  }
  // Linked and fed by clock reports (a welcome alone also brings the link up).
  bool wait_running() {
    return eventually([&] { return link().linked && clock().running; });
  }
};

TEST_F(LinkTest, LinksWithTheRecorder) {
  recorder.run(0.0, 30.0);
  start_link();
  ASSERT_TRUE(recorder.wait_for_datagrams("hello", 1, 5000ms));
  const auto hello = recorder.datagrams_of("hello").front();
  // The bytes are compared, not the parsed values, so key order and the absence of spaces count
  // too.
  EXPECT_EQ(hello.bytes, R"({"app":"Tamrix","t":"hello","ver":"1.6.1"})");
  EXPECT_EQ(hello.from_port, socket->port()) << "sent from the link socket";
  ASSERT_TRUE(wait_linked());
  const engine::LinkState l = link();
  EXPECT_EQ(l.http, recorder.http_port());
  EXPECT_EQ(l.tcVer, "3.2.0");
  EXPECT_TRUE(eventually([&] { return clock().running; }));
}

TEST_F(LinkTest, HellosEveryHalfSecond) {
  start_link();
  ASSERT_TRUE(recorder.wait_for_datagrams("hello", 4, 5000ms));
  const auto hellos = recorder.datagrams_of("hello");
  for (std::size_t i = 1; i < hellos.size(); ++i) {
    const double gap = std::chrono::duration<double>(hellos[i].at - hellos[i - 1].at).count();
    // The lower bound allows 10 ms of jitter below the half second; the upper one leaves room for
    // a late wake-up.
    EXPECT_GE(gap, 0.49);
    EXPECT_LT(gap, 0.75);
  }
}

// While running, the show clock's position is within 1 ms of the recorder's own clock.
TEST_F(LinkTest, FollowsTheClockWithinOneMillisecond) {
  constexpr double fps = 30.0;
  recorder.run(1000.0, fps);
  start_link();
  ASSERT_TRUE(wait_running());
  std::this_thread::sleep_for(2500ms);  // a full window of reports
  double worst_ms = 0.0;
  for (int i = 0; i < 20; ++i) {
    const engine::ShowClock c = clock();
    const auto real = SteadyClock::now();
    // Both positions are taken for the same instant, so the time between the copy and this line
    // adds no error. The show clock counts seconds from the engine's epoch, hence the conversion.
    // At 30 fps a difference of 0.03 frames is 1 ms.
    const double t = std::chrono::duration<double>(real - engine->epoch).count();
    const double error_ms = std::fabs(show::pos_at(c, t) - recorder.position_at(real)) / fps * 1000.0;
    worst_ms = std::max(worst_ms, error_ms);
    std::this_thread::sleep_for(23ms);
  }
  EXPECT_LT(worst_ms, 1.0);
  // The clock must get this close by following the reports, without a single resync.
  EXPECT_EQ(clock().resyncs, 0u);
}

TEST_F(LinkTest, FollowsStopsJumpsAndFpsChanges) {
  recorder.run(0.0, 30.0);
  start_link();
  ASSERT_TRUE(wait_running());
  recorder.jump(5000.0);
  ASSERT_TRUE(eventually([&] { return clock().resyncs == 1; })) << clock().resyncs << " " << clock().last_pos;
  // The recorder runs on after the jump, so up to 30 frames, one second at 30 fps, are allowed.
  EXPECT_NEAR(clock().last_pos, 5000.0, 30.0);
  recorder.set_fps(25.0);
  ASSERT_TRUE(eventually([&] { return clock().fps == 25.0; }));
  recorder.stop_clock();
  ASSERT_TRUE(eventually([&] { return !clock().running; }));
  const double held = recorder.position_at(SteadyClock::now());
  ASSERT_TRUE(eventually([&] { return std::fabs(clock().last_pos - held) < 1e-6; }));
  // A stopped clock gives the held position for any time, even one far in the future.
  EXPECT_DOUBLE_EQ(show::pos_at(clock(), 1e6), held);
  recorder.set_folder("f2");
  ASSERT_TRUE(eventually([&] { return clock().folder == std::optional<std::string>("f2"); }));
  EXPECT_EQ(clock().resyncs, 1u) << "only the jump counts";
}

TEST_F(LinkTest, LoadsTheProjectAndReloadsOnEveryNewVersion) {
  recorder.set_project(project(25.0));
  recorder.run(0.0, 25.0);
  start_link();
  ASSERT_TRUE(eventually([&] { return engine->tc_state.copy().fps == 25.0; }));
  EXPECT_EQ(engine->tc_state.copy().app, "Tovalic");
  ASSERT_TRUE(eventually([&] { return link().svLoaded == recorder.sv(); }));
  const std::uint64_t plans = engine->plan_gen.load();

  recorder.set_project(project(24.0));
  ASSERT_TRUE(eventually([&] { return engine->tc_state.copy().fps == 24.0; }));
  // The link thread installs the project, then records its version and rebuilds the plan: a
  // reader may come between those steps, so each is awaited.
  EXPECT_TRUE(eventually([&] { return link().svLoaded == recorder.sv(); }));
  EXPECT_TRUE(eventually([&] { return engine->plan_gen.load() > plans; }))
      << "an installed project rebuilds the plan";
  const auto fetches = recorder.requests_for("/state");
  // One fetch for each of the two versions; a repeated report of the same version must not add
  // another.
  EXPECT_EQ(fetches.size(), 2u);
  for (const auto& r : fetches) EXPECT_TRUE(r.tamrix_header);

  // No new version, no new fetch.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(recorder.requests_for("/state").size(), 2u);
}

TEST_F(LinkTest, QueuesOneJobPerUnknownAudioId) {
  // An id that already has a hash needs no job, so m3 must queue nothing.
  engine->tc_audio_hashes.with([](auto& m) { m["known"] = "0123456789abcdef"; });
  recorder.set_project(project(30.0, {music("m1", "a1"),
                                      music("m2", "a1"),
                                      music("m3", "known"),
                                      music("m4", "a2"),
                                      {{"id", "m5"}, {"name", "no audio"}}}));
  recorder.run(0.0, 30.0);
  start_link();
  ASSERT_TRUE(eventually([&] { return engine->tc_state.copy().music.size() == 5; }));
  std::vector<engine::AnalysisJob> queued;
  ASSERT_TRUE(eventually([&] {
    // Draining takes the jobs out of the queue, so they are gathered across polls, or a job seen
    // in an earlier poll would be lost.
    for (auto& j : drain_jobs()) queued.push_back(std::move(j));
    return queued.size() >= 2;
  }));
  ASSERT_EQ(queued.size(), 2u);
  // m1 and m2 share a1, which gives one job carrying the name of the first, m1.wav. m5 has no
  // audio and gives none.
  EXPECT_EQ(queued[0], engine::AnalysisJob(engine::RecorderAudioJob{"a1", "m1.wav", "audio/wav"}));
  EXPECT_EQ(queued[1], engine::AnalysisJob(engine::RecorderAudioJob{"a2", "m4.wav", "audio/wav"}));
}

TEST_F(LinkTest, LinkGoesDownWhenTheClockFallsSilent) {
  recorder.run(0.0, 30.0);
  start_link();
  ASSERT_TRUE(wait_linked());
  recorder.set_silent(true);
  const auto silent_at = SteadyClock::now();
  ASSERT_TRUE(eventually([&] { return !link().linked; }, 5000ms));
  // The link falls two seconds after the last report, which may have arrived shortly before
  // silent_at; the bound is therefore a little under 2 s.
  EXPECT_GE(SteadyClock::now() - silent_at, 1900ms);
  EXPECT_FALSE(clock().running);
  // Back again: up, and the project is loaded anew.
  const std::size_t fetches = recorder.requests_for("/state").size();
  recorder.set_silent(false);
  ASSERT_TRUE(wait_linked());
  EXPECT_TRUE(eventually([&] { return recorder.requests_for("/state").size() > fetches; }));
}

// A failed load is retried no earlier than 1.5 s later, and the project stays as it was.
TEST_F(LinkTest, HttpFailuresChangeNothingAndAreRetried) {
  recorder.set_http_fault(fake::HttpFault::http_error);
  recorder.set_http_status(500);
  recorder.set_project(project(25.0));
  recorder.run(0.0, 30.0);
  start_link();
  ASSERT_TRUE(recorder.wait_for_requests("/state", 2, 6000ms));
  const auto tries = recorder.requests_for("/state");
  EXPECT_GE(tries[1].at - tries[0].at, 1450ms);
  EXPECT_EQ(engine->tc_state.copy(), show::TcState{});
  // A failed load must not record the recorder's version as loaded, since the project is still
  // missing.
  EXPECT_NE(link().svLoaded, recorder.sv());

  // Broken bodies are failures too.
  recorder.set_http_fault(fake::HttpFault::none);
  recorder.set_state_text("{\"fps\": 25,");
  ASSERT_TRUE(recorder.wait_for_requests("/state", 3, 6000ms));
  // The recorder counts a request before the link has handled the reply, so the thread gets time
  // to act on the broken body before the state is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(engine->tc_state.copy(), show::TcState{});

  recorder.set_project(project(25.0));
  ASSERT_TRUE(eventually([&] { return engine->tc_state.copy().fps == 25.0; }, 6000ms));
}

// Garbage, truncated and oversized datagrams and datagrams from another port change nothing.
TEST_F(LinkTest, DatagramsThatDoNotParseOrComeFromElsewhereChangeNothing) {
  recorder.set_project(project(25.0));
  recorder.run(100.0, 30.0);
  start_link();
  ASSERT_TRUE(eventually([&] { return link().svLoaded == recorder.sv() && link().linked; }));
  recorder.set_clock_silent(true);
  // Reports sent just before the silence may still be on their way through a busy machine: the
  // clock is read once it has taken no report for half a second.
  engine::ShowClock before = clock();
  const auto deadline = SteadyClock::now() + 10s;
  for (auto quiet_since = SteadyClock::now(); SteadyClock::now() - quiet_since < 500ms;) {
    ASSERT_LT(SteadyClock::now(), deadline) << "the clock kept taking reports after the silence";
    std::this_thread::sleep_for(20ms);
    const engine::ShowClock now = clock();
    if (now.last_t != before.last_t || now.resyncs != before.resyncs) {
      before = now;
      quiet_since = SteadyClock::now();
    }
  }
  const engine::LinkState link_before = link();

  const std::string big(60000, 'x');
  // Well formed and far from the current position of about 100, with a new version: if it were
  // accepted, the clock and the link state would both show it.
  const std::string valid_jump = R"({"t":"clk","pos":99999,"fps":30,"run":true,"src":"clock","sv":999})";
  // These leave from the recorder's own port, so the sender check lets them through and only their
  // content can rule them out. The 60000-byte filler stays below the UDP size limit, so those
  // datagrams can be sent whole.
  const std::vector<std::string> bad = {
      "",
      "garbage",
      R"({"t":"clk","pos":99999,"fps":30,"run":tru)",  // truncated
      R"({"t":"welcome","http":1,"sv":999)",
      "{\"t\":\"clk\",\"pos\":" + big + "}",
      "[" + big + "]",
      std::string("\0\xff\xfe\x01", 4),
      R"({"t":"clock","pos":99999})",
      R"(["clk", 99999])",
  };
  for (const std::string& b : bad) ASSERT_TRUE(recorder.send_raw(b));
  // A well-formed report from another port is ignored too.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(recorder.send_raw_from_other_port(valid_jump));
  ASSERT_TRUE(recorder.send_raw_from_other_port(R"({"t":"welcome","http":1,"sv":999})"));
  // Together with the half second of quiet above, this pause stays under one second. After a
  // second without reports a welcome refreshes the clock, which would move last_t and fail the
  // comparison below.
  std::this_thread::sleep_for(400ms);

  const engine::ShowClock after = clock();
  EXPECT_EQ(after.resyncs, before.resyncs);
  EXPECT_DOUBLE_EQ(after.last_t, before.last_t);
  EXPECT_DOUBLE_EQ(after.last_pos, before.last_pos);
  EXPECT_EQ(link(), link_before);
}

// A flood of malformed datagrams: the valid reports among them still drive the clock.
TEST_F(LinkTest, FloodOfMalformedDatagramsLeavesTheClockFollowing) {
  recorder.run(0.0, 30.0);
  start_link();
  ASSERT_TRUE(wait_linked());
  const auto start = SteadyClock::now();
  const std::string junk[] = {"{", "not json", R"({"t":"clk","pos":)", std::string(1200, '['), R"({"t":7})"};
  std::size_t sent = 0;
  for (int i = 0; i < 100000; ++i) {
    // A send may fail during the flood without failing the test; the count only serves the message
    // below.
    if (recorder.send_raw(junk[static_cast<std::size_t>(i) % std::size(junk)])) ++sent;
    if (i % 2000 == 0) recorder.jump(static_cast<double>(i));  // keeps the recorder's true position moving
  }
  const auto flood_time = SteadyClock::now() - start;
  EXPECT_LT(flood_time, 20s);
  // The target is far above the flood's highest jump, 98000, so an older report cannot match. The
  // recorder keeps running at 30 fps, so the 60-frame window lasts about two seconds: the link
  // must catch up within that time, although the wait itself is longer.
  recorder.jump(777777.0);
  ASSERT_TRUE(eventually([&] { return std::fabs(clock().last_pos - 777777.0) < 60.0; }, 10000ms))
      << "sent " << sent << " in " << std::chrono::duration<double>(flood_time).count() << " s";
  EXPECT_TRUE(link().linked);
  EXPECT_TRUE(clock().running);
}

}  // namespace
}  // namespace tamrix::link::test
