/*
 * Works out the host and port for Resolume's OSC input and the port of its web API. The OSC target
 * starts from a recorder output if the connection follows the recorder, else from the connection's
 * own host and port. For a local host, a port from Resolume's preferences then replaces the one
 * found.
 */
#include "resfiles/res_dest.hpp"

#include <cstdlib>

#include "documents/settings.hpp"
#include "resfiles/res_prefs.hpp"
#include "resolume/xml_scan.hpp"
#include "text/text.hpp"

namespace tamrix::resfiles {

ResolumeConn resolume_conn(const ResolumeCfg& cfg) {
  return ResolumeConn{cfg.host, cfg.restPort, cfg.oscPort, cfg.oscFromTc};
}

bool is_local_host(std::string_view host) {
  const std::string h = text::lower_ascii(text::trim(host));
  return h.empty() || h == "::1" || h == "127.0.0.1" || h == "localhost";
}

namespace {

// Only the variable's presence counts; its value is not looked at.
bool prefs_disabled() { return std::getenv("TAMRIX_NO_RES_PREFS") != nullptr; }

}  // namespace

std::uint16_t resolume_osc_port(std::string_view host, std::uint16_t port) {
  if (!is_local_host(host) || prefs_disabled()) return port;
  const resolume::ResolumePrefs prefs = read_resolume_prefs();
  if (prefs.oscIn && prefs.oscIn->port != 0) return prefs.oscIn->port;
  return port;
}

std::uint16_t resolume_rest_port(std::string_view host, std::uint16_t port) {
  if (!is_local_host(host) || prefs_disabled()) return port;
  const resolume::ResolumePrefs prefs = read_resolume_prefs();
  if (prefs.web && prefs.web->port != 0) return prefs.web->port;
  return port;
}

OscDest resolume_osc_target(const ResolumeConn& conn, std::span<const RecorderOscOut> outs) {
  if (conn.oscFromTc && !outs.empty()) {
    const std::string t = text::lower_ascii(text::trim(conn.host));
    const bool t_local = is_local_host(t);
    const RecorderOscOut* taken = &outs.front();
    for (const auto& o : outs) {
      if (text::iequals_ascii(text::trim(o.host), t) || (t_local && is_local_host(o.host))) {
        taken = &o;
        break;
      }
    }
    const std::string_view host = text::trim(taken->host);
    // An output without a port or host is passed over in favour of the connection's own settings.
    if (taken->port != 0 && !host.empty())
      return OscDest{std::string(host), resolume_osc_port(taken->host, taken->port)};
  }
  return OscDest{std::string(text::trim(conn.host)), resolume_osc_port(conn.host, conn.oscPort)};
}

OscDest resolume_osc_target(const ResolumeCfg& cfg, std::span<const RecorderOscOut> outs) {
  return resolume_osc_target(resolume_conn(cfg), outs);
}

}  // namespace tamrix::resfiles
