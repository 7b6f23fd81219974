#pragma once
// Starts a fake peer's HTTP server on 127.0.0.1 for tests.
#include <cstdint>
#include <expected>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tamrix::test_support {

// Binds `server` to 127.0.0.1:`port` (a free port when 0), runs its loop on `thread` and
// returns once the loop runs (a stop before that would be missed). Gives the bound port,
// or the error text.
std::expected<std::uint16_t, std::string> serve_on_loopback(httplib::Server& server, std::uint16_t port,
                                                            std::thread& thread);

}  // namespace tamrix::test_support
