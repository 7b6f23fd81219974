/*
 * Fetches the recorder's state, checks and parses it, and sends the outcome through a channel,
 * either on the calling thread or on a new one.
 */
#include "link/state_fetch.hpp"

#include <thread>

#include "json/json.hpp"
#include "text/utf8.hpp"
#include "platform/threads.hpp"

namespace tamrix::link {

namespace {

// The first step to fail ends the fetch, and its text becomes the string side of the result. `sv`
// passes through unchanged.
StateFetchResult fetch(std::uint64_t sv, std::uint16_t port, const RecorderTimeouts& timeouts) {
  auto body = recorder_get(port, "/state", state_body_limit, timeouts);
  if (!body) return std::move(body).error();
  if (!text::is_valid_utf8(*body)) return std::string(not_utf8_text);
  auto value = json::parse(*body);
  if (!value) return std::move(value).error();
  return LoadedProject{show::tc_state_from_value(*value), sv};
}

}  // namespace

void run_state_fetch(const engine::Sender<StateFetchResult>& sender, std::uint64_t sv, std::uint16_t port,
                     const RecorderTimeouts& timeouts) {
  (void)sender.send(fetch(sv, port, timeouts));
}

bool start_state_fetch(engine::Sender<StateFetchResult> sender, std::uint64_t sv, std::uint16_t port) {
  // The closure owns the sender, so it outlives this call.
  return platform::start_thread(
      "tmx-state", platform::ThreadClass::inherited,
      [sender = std::move(sender), sv, port] { run_state_fetch(sender, sv, port); });
}

}  // namespace tamrix::link
