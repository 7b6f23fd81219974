/*
 * Binds on the calling thread, so the port or a bind error is known before the listening loop
 * starts on its own thread.
 */
#include "test_support/http_serve.hpp"

#include <httplib.h>

#include <chrono>

namespace tamrix::test_support {

std::expected<std::uint16_t, std::string> serve_on_loopback(httplib::Server& server, std::uint16_t port,
                                                            std::thread& thread) {
  int bound = 0;
  if (port == 0) {
    bound = server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return std::unexpected(std::string("cannot bind 127.0.0.1"));
  } else {
    if (!server.bind_to_port("127.0.0.1", port))
      return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(port));
    bound = port;
  }
  httplib::Server* raw = &server;
  // The thread keeps a bare pointer, so the server must outlive it.
  thread = std::thread([raw] { raw->listen_after_bind(); });
  // The wait is bounded: at most 2000 sleeps of 1 ms, about 2 s.
  for (int i = 0; i < 2000 && !raw->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return static_cast<std::uint16_t>(bound);
}

}  // namespace tamrix::test_support
