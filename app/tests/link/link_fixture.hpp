#pragma once
// The link against the fake recorder on 127.0.0.1: an engine, the link socket, the recorder's
// port in TAMRIX_TC_PORT, and the link thread running on the real clock until the test ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/engine_fixture.hpp"
#include "fake_recorder/fake_recorder.hpp"
#include "link/link.hpp"

namespace tamrix::link::test {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Waits (bounded) until `done` holds, looking every few milliseconds.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = SteadyClock::now() + limit;
  while (SteadyClock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

struct RecorderFixture : ::testing::Test, EngineFixture {
  fake::FakeRecorder recorder;
  std::unique_ptr<ScopedEnv> port_env;
  std::shared_ptr<LinkSocket> socket;

  explicit RecorderFixture(fake::RecorderOptions options = {}) {
    auto started = recorder.start(std::move(options));
    if (!started) ADD_FAILURE() << started.error();
    port_env = std::make_unique<ScopedEnv>("TAMRIX_TC_PORT", std::to_string(recorder.udp_port()).c_str());
    auto opened = LinkSocket::open();
    if (!opened) ADD_FAILURE() << opened.error();
    socket = *opened;
  }

  engine::LinkState link() const { return engine->link_state.copy(); }
  engine::ShowClock clock() const { return engine->show_clock.copy(); }
};

// The link thread on the real clock, stopped and joined at the end of the test.
struct LinkThread {
  std::atomic<bool> stop{false};
  std::thread thread;

  LinkThread(std::shared_ptr<engine::Engine> engine, std::shared_ptr<LinkSocket> socket) {
    thread = std::thread([this, engine = std::move(engine), socket = std::move(socket)]() mutable {
      run_link(std::move(engine), std::move(socket), hello_text("1.6.1"), platform::steady_clock(), &stop);
    });
  }
  ~LinkThread() {
    stop = true;
    thread.join();
  }
};

}  // namespace tamrix::link::test
