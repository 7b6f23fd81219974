#pragma once
// Where OSC messages for Resolume go, and which port its web API uses:
// the settings' Resolume connection, the recorder's OSC outputs and, for
// a Resolume on this computer, the ports in Resolume's own preferences.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tamrix {
struct ResolumeCfg;
}

namespace tamrix::resfiles {

// The Resolume connection of the settings.
struct ResolumeConn {
  std::string host = "127.0.0.1";
  std::uint16_t restPort = 8080;
  std::uint16_t oscPort = 7000;
  bool oscFromTc = true;  // follow the recorder's matching OSC output
};

// One OSC output of the recorder's project (port 0: none given).
struct RecorderOscOut {
  std::string host;
  std::uint16_t port = 0;
};

struct OscDest {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const OscDest&) const = default;
};

ResolumeConn resolume_conn(const ResolumeCfg& cfg);

// Blank, "::1", "127.0.0.1" or "localhost" (ASCII case ignored), trimmed.
bool is_local_host(std::string_view host);

// The port to send OSC to / reach the web API on `host`. For a local host
// Resolume's preferences decide when they name a port other than 0, unless
// TAMRIX_NO_RES_PREFS is present in the environment.
std::uint16_t resolume_osc_port(std::string_view host, std::uint16_t port);
std::uint16_t resolume_rest_port(std::string_view host, std::uint16_t port);

// Resolume's OSC destination.
OscDest resolume_osc_target(const ResolumeConn& conn, std::span<const RecorderOscOut> outs);
OscDest resolume_osc_target(const ResolumeCfg& cfg, std::span<const RecorderOscOut> outs);

}  // namespace tamrix::resfiles
