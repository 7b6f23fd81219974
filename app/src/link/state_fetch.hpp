#pragma once
// The state fetch: one short-lived thread "tmx-state" per load of the recorder's project. It
// gets "/state", reads it into a project and hands the result to the link thread, so the show
// clock stays fed while a large project loads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "engine/channel.hpp"
#include "link/recorder_http.hpp"
#include "show/tc_state.hpp"

namespace tamrix::link {

inline constexpr std::size_t state_body_limit = 50'000'000;
inline constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";

struct LoadedProject {
  show::TcState state;
  std::uint64_t sv = 0;  // the version current when the fetch started
};
// The project and its version, or an error text.
using StateFetchResult = std::variant<LoadedProject, std::string>;

// One fetch, on the calling thread: sends exactly one result (dropped when the link thread is
// gone).
void run_state_fetch(const engine::Sender<StateFetchResult>& sender, std::uint64_t sv, std::uint16_t port,
                     const RecorderTimeouts& timeouts = {});

// The same on a new detached thread "tmx-state". False when the thread cannot be started.
using StateFetchStarter = std::function<bool(engine::Sender<StateFetchResult>, std::uint64_t, std::uint16_t)>;
bool start_state_fetch(engine::Sender<StateFetchResult> sender, std::uint64_t sv, std::uint16_t port);

}  // namespace tamrix::link
