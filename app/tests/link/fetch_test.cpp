// The state fetch and the recorder HTTP client against the fake recorder.
#include <gtest/gtest.h>

#include "fake_recorder/fake_recorder.hpp"
#include "link/recorder_http.hpp"
#include "link/state_fetch.hpp"

namespace tamrix::link {
namespace {

using namespace std::chrono_literals;

// Runs the project fetch and the plain GET against a fake recorder that is started anew for each
// test, on the port it reports. A test first sets the body, status or fault the recorder will
// answer with, then calls fetch(), which makes the request on the test's own thread and takes the
// result out of a channel. That result holds either a LoadedProject or an error text; error_of()
// gives an empty string for a project, so a non-empty text stands for failure.
struct FetchTest : ::testing::Test {
  fake::FakeRecorder recorder;
  void SetUp() override { ASSERT_TRUE(recorder.start().has_value()); }

  // try_recv does not wait, so the result must already be in the channel when run_state_fetch
  // returns. The second try_recv checks that nothing follows it. Without a result the text "none"
  // is returned, so callers still have a value to inspect.
  StateFetchResult fetch(std::uint64_t sv = 7, RecorderTimeouts timeouts = {}) {
    auto [sender, receiver] = engine::make_channel<StateFetchResult>();
    run_state_fetch(sender, sv, recorder.http_port(), timeouts);
    auto got = receiver.try_recv();
    EXPECT_TRUE(got.has_value()) << "exactly one result";
    EXPECT_FALSE(receiver.try_recv().has_value());
    return got ? std::move(*got) : StateFetchResult(std::string("none"));
  }
  std::string error_of(const StateFetchResult& r) {
    const auto* e = std::get_if<std::string>(&r);
    return e ? *e : std::string();
  }
};

TEST_F(FetchTest, LoadsTheProjectWithItsVersion) {
  recorder.set_state_text(R"({"fps": 25, "music": []})");
  const StateFetchResult r = fetch(7);
  ASSERT_TRUE(std::holds_alternative<LoadedProject>(r)) << error_of(r);
  EXPECT_DOUBLE_EQ(std::get<LoadedProject>(r).state.fps, 25.0);
  EXPECT_EQ(std::get<LoadedProject>(r).sv, 7u);
  const auto requests = recorder.requests_for("/state");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_TRUE(requests[0].tamrix_header);
}

TEST_F(FetchTest, NullOrStringBodyIsTheEmptyProject) {
  for (const char* body : {"null", R"("text")", " \n{} "}) {
    recorder.set_state_text(body);
    const StateFetchResult r = fetch();
    ASSERT_TRUE(std::holds_alternative<LoadedProject>(r)) << body << ": " << error_of(r);
    // A JSON null or string gives the default project at 30 fps, while an object without the key,
    // here "{}" among whitespace, gives 0.
    EXPECT_DOUBLE_EQ(std::get<LoadedProject>(r).state.fps,
                     std::string_view(body).find('{') == std::string_view::npos ? 30.0 : 0.0)
        << body;
  }
}

TEST_F(FetchTest, FailuresAreErrorTexts) {
  recorder.set_state_text("{\"fps\": 25");
  EXPECT_FALSE(error_of(fetch()).empty());
  // The byte E9 followed by a quote is not valid UTF-8, so this body is refused with its own text.
  recorder.set_state_text("{\"app\": \"caf\xe9\"}");
  EXPECT_EQ(error_of(fetch()), not_utf8_text);
  recorder.set_http_fault(fake::HttpFault::http_error);
  // The last value is 304. Redirect statuses are reported like the others, not followed.
  for (int status : {404, 500, 302, 204 + 100}) {
    recorder.set_http_status(status);
    EXPECT_EQ(error_of(fetch()), "HTTP " + std::to_string(status));
  }
}

TEST_F(FetchTest, RefusedConnectionFailsQuickly) {
  recorder.set_http_fault(fake::HttpFault::refused);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(error_of(fetch()).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(FetchTest, StalledReplyEndsWithTheReadTimeout) {
  recorder.set_http_fault(fake::HttpFault::stalled);
  const auto start = std::chrono::steady_clock::now();
  const std::string error = error_of(fetch(1, RecorderTimeouts{800ms, 300ms}));
  EXPECT_FALSE(error.empty());
  // The bound lies just under the 300 ms passed in, so an error returned at once would fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  recorder.set_http_fault(fake::HttpFault::none);
}

TEST_F(FetchTest, BodyIsCutAtTheLimit) {
  recorder.set_state_text(std::string(100, ' ') + "{}");
  // The body is 102 bytes long; reaching the limit gives its first 10 bytes as a success, not an
  // error.
  const auto cut = recorder_get(recorder.http_port(), "/state", 10);
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_EQ(*cut, std::string(10, ' '));
}

TEST(AudioTarget, PercentEncodesOneSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc-123_X.~", "/audio/abc-123_X.~"},
      {"a!$&'()*+,;=:@b", "/audio/a!$&'()*+,;=:@b"},
      {"a b", "/audio/a%20b"},
      {"a/b", "/audio/a%2Fb"},
      {"a?b#c%d", "/audio/a%3Fb%23c%25d"},
      {"caf\xc3\xa9", "/audio/caf%C3%A9"},
      {"..", "/audio/.."},
      {"", "/audio/"},
  };
  for (const auto& [id, target] : cases) EXPECT_EQ(audio_target(id), target) << id;
  // Control characters give no target at all. The explicit length 3 keeps the NUL inside the
  // string.
  for (const std::string& id :
       {std::string("a\nb"), std::string("a\0b", 3), std::string("\x7f"), std::string("\t")})
    EXPECT_FALSE(audio_target(id).has_value());
}

TEST_F(FetchTest, TargetIsSentByteForByte) {
  recorder.set_audio("a b/c+d", "bytes");
  const auto target = audio_target("a b/c+d");
  ASSERT_TRUE(target.has_value());
  const auto body = recorder_get(recorder.http_port(), *target, 100);
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(*body, "bytes");
  const auto requests = recorder.requests_for("/audio/");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/audio/a%20b%2Fc+d");
}

}  // namespace
}  // namespace tamrix::link
