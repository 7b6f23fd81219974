/*
 * Reads OSC input, OSC output, web server and version settings out of two XML texts and turns the
 * result into JSON. Each setting comes from the first element with its tag, and a network section
 * is set only when its port parses. The version comes from the first text if possible, else from
 * the second.
 */
#include "resolume/prefs_text.hpp"

#include "resolume/xml_scan.hpp"
#include "text/text.hpp"

namespace tamrix::resolume {

namespace {

std::optional<AttrList> first_element(std::string_view text, std::string_view tag) {
  auto elems = xml_elements(text, tag);
  if (elems.empty()) return std::nullopt;
  return xml_attributes(elems.front());
}

std::optional<std::uint16_t> port_of(const AttrList& attrs, std::string_view name) {
  const std::string* v = xml_attr(attrs, name);
  return v ? text::parse_port(*v) : std::nullopt;
}

// The version element that passes: present with a non-blank major version.
std::optional<AttrList> version_element(std::string_view text) {
  auto attrs = first_element(text, "versionInfo");
  if (!attrs) return std::nullopt;
  const std::string* major = xml_attr(*attrs, "majorVersion");
  if (major == nullptr || text::trim(*major).empty()) return std::nullopt;
  return attrs;
}

}  // namespace

ResolumePrefs parse_resolume_prefs(std::string_view osc, std::string_view server) {
  ResolumePrefs p;

  if (auto in = first_element(osc, "Input"); in && !in->empty()) {
    std::optional<std::uint16_t> port;
    // A "Port" that is present but does not parse is final: "port" is read only when "Port" is
    // absent.
    if (const std::string* v = xml_attr(*in, "Port"))
      port = text::parse_port(*v);
    else
      port = port_of(*in, "port");
    if (port) p.oscIn = OscInPrefs{xml_attr_flag(*in, "Enabled", "enabled"), *port};
  }

  if (auto out = first_element(osc, "Output")) {
    if (auto port = port_of(*out, "targetPort")) {
      // The loopback address stands in only for a missing attribute; one that is present is copied
      // as written.
      const std::string* host = xml_attr(*out, "targetAddress");
      p.oscOut = OscOutPrefs{xml_attr_flag(*out, "enabled", "Enabled"), host ? *host : "127.0.0.1", *port};
    }
  }

  if (auto web = first_element(server, "ServerController")) {
    if (auto port = port_of(*web, "port")) p.web = WebPrefs{xml_attr_flag(*web, "enabled", "Enabled"), *port};
  }

  auto v = version_element(osc);
  // Pieces are never mixed: the second text is used only when the first has no passing element.
  if (!v) v = version_element(server);
  if (v) {
    auto piece = [&](std::string_view name) {
      const std::string* s = xml_attr(*v, name);
      return s ? std::string(text::trim(*s)) : std::string();
    };
    // Both dots are written whatever is missing: 7 and 2 without a micro version give "7.2.".
    p.version = piece("majorVersion") + "." + piece("minorVersion") + "." + piece("microVersion");
  }
  return p;
}

nlohmann::json resolume_prefs_to_value(const ResolumePrefs& p) {
  nlohmann::json o = nlohmann::json::object();
  o["app"] = p.app;
  o["version"] = p.version;
  // Each inner pair starts with a string, so the braces build an object; the explicit null gives
  // both branches one type.
  o["oscIn"] =
      p.oscIn ? nlohmann::json{{"on", p.oscIn->on}, {"port", p.oscIn->port}} : nlohmann::json(nullptr);
  o["oscOut"] = p.oscOut
                    ? nlohmann::json{{"on", p.oscOut->on}, {"host", p.oscOut->host}, {"port", p.oscOut->port}}
                    : nlohmann::json(nullptr);
  o["web"] = p.web ? nlohmann::json{{"on", p.web->on}, {"port", p.web->port}} : nlohmann::json(nullptr);
  return o;
}

}  // namespace tamrix::resolume
