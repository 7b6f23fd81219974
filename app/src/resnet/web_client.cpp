#include "resnet/web_client.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "resolume/prefs_text.hpp"
#include "resfiles/res_dest.hpp"
#include "resfiles/res_prefs.hpp"
#include "resfiles/res_shortcuts.hpp"
#include "platform/host.hpp"
#include "resolume/xml_scan.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace tamrix::resnet {

namespace {

// A kept reply text more than this many times larger than the last reply (and over a few
// pages) is given back, so one huge reply does not hold its memory for good.
constexpr std::size_t kKeptBodyOverSize = 4;
constexpr std::size_t kAlwaysKeptBody = std::size_t{1} << 20;

bool is_ip_address(const std::string& text) {
  const platform::HostForm form = platform::host_form(text);
  return form == platform::HostForm::ipv4 || form == platform::HostForm::ipv6;
}

std::string invalid_host_text(std::string_view host) {
  std::string text = "invalid Resolume host \"";
  text += host;
  text += "\": expected a host name, an IPv4 address or an IPv6 address";
  return text;
}

// After a failed connection: the resolver's reason when a host name has no address.
std::optional<std::string> lookup_failure(const WebHost& host) {
  if (is_ip_address(host.connect)) return std::nullopt;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.connect.c_str(), nullptr, &hints, &found);
  if (found) freeaddrinfo(found);
  if (rc == 0) return std::nullopt;
  return "cannot find the computer \"" + host.connect + "\" (" + gai_strerror(rc) + ")";
}

std::string transport_text(httplib::Error error, const WebHost& host, const std::string& base, bool got_reply,
                           const FetchLimits& limits) {
  const auto secs = [](std::chrono::milliseconds ms) {
    return json::format_f64(static_cast<double>(ms.count()) / 1000.0) + " s";
  };
  switch (error) {
    case httplib::Error::Connection:
      if (auto unknown = lookup_failure(host)) return *unknown;
      return "cannot connect to " + base + " (connection refused or host unreachable)";
    case httplib::Error::ConnectionTimeout:
      return "connecting to " + base + " timed out after " + secs(limits.connect);
    case httplib::Error::Read:
      if (got_reply)
        return "error reading the reply body from " + base + " (no data for " + secs(limits.read) +
               " or the connection closed)";
      return "no reply from " + base + " (no data for " + secs(limits.read) + " or the connection closed)";
    case httplib::Error::Write:
      return "error sending the request to " + base;
    case httplib::Error::Compression:
      return "cannot decompress the reply from " + base;
    default:
      return "request to " + base + " failed: " + httplib::to_string(error);
  }
}

std::string body_limit_text(std::size_t limit) {
  return "the reply is larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

std::expected<WebHost, std::string> web_host(std::string_view raw) {
  using platform::HostForm;
  const std::string host(text::trim(raw));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    if (platform::host_form(inner) == HostForm::ipv6) return WebHost{inner, host};
    return std::unexpected(invalid_host_text(host));
  }
  switch (platform::host_form(host)) {
    case HostForm::ipv6:
      return WebHost{host, "[" + host + "]"};
    case HostForm::ipv4:
    case HostForm::name:
      return WebHost{host, host};
    default:
      return std::unexpected(invalid_host_text(host));
  }
}

std::string base_url(const WebHost& host, std::uint16_t port) {
  return "http://" + host.url + ":" + std::to_string(port);
}

std::expected<json::Tree, std::string> fetch_json(const WebHost& host, std::uint16_t port,
                                                  std::string_view path, const FetchLimits& limits) {
  ReplyMemory memory;
  auto done = fetch_json_into(memory, host, port, path, limits);
  if (!done) return std::unexpected(std::move(done).error());
  return std::move(memory.doc);
}

namespace {

// The request and the reading of its reply into `memory`, which holds a null document until
// the reply is whole.
std::expected<void, std::string> fetch_and_read(ReplyMemory& memory, const WebHost& host, std::uint16_t port,
                                                std::string_view path, const FetchLimits& limits) {
  const std::string base = base_url(host, port);
  std::string& body = memory.body;
  body.clear();
  int status = 0;
  bool got_reply = false;
  bool too_large = false;
  httplib::Result result{nullptr, httplib::Error::Unknown};
  try {
    httplib::Client client(host.connect, port);
    client.set_connection_timeout(std::chrono::duration_cast<std::chrono::microseconds>(limits.connect));
    client.set_read_timeout(std::chrono::duration_cast<std::chrono::microseconds>(limits.read));
    client.set_keep_alive(false);
    const httplib::Headers headers{{"Accept", "application/json"}};
    result = client.Get(
        std::string(path), headers,
        [&](const httplib::Response& response) {
          got_reply = true;
          status = response.status;
          if (status >= 400) return false;  // the status decides; the body is not wanted
          // A plain body that announces more than the limit is refused before it is read.
          if (!response.has_header("Content-Encoding") && response.has_header("Content-Length")) {
            const std::string& length = response.get_header_value("Content-Length");
            const auto announced = text::parse_u64(length);
            if (announced && *announced > limits.max_body) {
              too_large = true;
              return false;
            }
          }
          return true;
        },
        [&](const char* data, std::size_t length) {
          if (length > limits.max_body - body.size()) {
            too_large = true;
            return false;
          }
          body.append(data, length);
          return true;
        });
  } catch (const std::exception& e) {
    return std::unexpected("request to " + base + " failed: " + e.what());
  } catch (...) {
    return std::unexpected("request to " + base + " failed");
  }

  if (got_reply && status >= 400) return std::unexpected("HTTP " + std::to_string(status));
  if (too_large) return std::unexpected(body_limit_text(limits.max_body));
  if (!result) return std::unexpected(transport_text(result.error(), host, base, got_reply, limits));
  return read_reply_body(memory);
}

}  // namespace

std::expected<void, std::string> fetch_json_into(ReplyMemory& memory, const WebHost& host, std::uint16_t port,
                                                 std::string_view path, const FetchLimits& limits) {
  // The document goes at once, its memory kept for this reply: reading each poll's reply into
  // the arrays the last one filled spares the faulting in of fresh pages. A failed read leaves
  // no document behind and gives its memory back (a Resolume that stopped answering may not
  // answer for hours).
  memory.doc.clear();
  auto done = fetch_and_read(memory, host, port, path, limits);
  if (!done) memory.doc = json::Tree{};
  return done;
}

std::expected<void, std::string> read_reply_body(ReplyMemory& memory) {
  std::string& body = memory.body;
  if (!text::is_valid_utf8(body)) return std::unexpected(std::string(not_utf8_text));
  auto doc = memory.doc.read(body);
  // A reply far smaller than the largest one read so far gives that one's memory back.
  if (body.capacity() > kKeptBodyOverSize * body.size() && body.capacity() > kAlwaysKeptBody) {
    std::string smaller(body);
    body.swap(smaller);
  }
  if (!doc) return std::unexpected("JSON: " + doc.error());
  return {};
}

json::Value playing_clips_to_value(std::span<const resolume::Layer> layers) {
  json::Value out = json::Value::array();
  for (const resolume::Layer& layer : layers) {
    const resolume::Clip* first = nullptr;
    for (const resolume::Clip& clip : layer.clips)
      if (clip.connected && (!first || clip.index < first->index)) first = &clip;
    if (!first) continue;
    json::Value v = json::Value::object();
    v["clip"] = first->index;
    v["layer"] = layer.index;
    v["layerName"] = layer.name;
    v["name"] = first->name;
    out.push_back(std::move(v));
  }
  return out;
}

json::Value resolume_client(engine::Engine& engine, platform::Clock& clock, ReplyMemory* memory) {
  const ResolumeCfg cfg = engine.settings.with([](const Settings& s) { return s.resolume; });
  const std::uint16_t port = resfiles::resolume_rest_port(cfg.host, cfg.restPort);
  const resolume::ResolumePrefs prefs = resfiles::read_resolume_prefs();
  const std::uint64_t known = resfiles::load_resolume_shortcuts();
  const platform::SteadyTime t0 = clock.now();

  // A host that is no host name or address is refused before anything is sent.
  const std::expected<WebHost, std::string> host = web_host(cfg.host);
  std::shared_ptr<const resolume::Composition> comp;
  std::int64_t ms = 0;
  std::string error;
  if (!host) {
    error = host.error();
  } else {
    // Reading a huge reply can run out of memory: that is a failed read like any other,
    // so the caller still gets, and the engine still stores, a whole status object.
    try {
      ReplyMemory once;
      ReplyMemory& kept = memory ? *memory : once;
      const std::expected<void, std::string> read = fetch_json_into(kept, *host, port, "/api/v1/composition");
      if (read) {
        comp = std::make_shared<const resolume::Composition>(resolume::parse_composition(kept.doc.root()));
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - t0).count();
      } else {
        error = read.error();
      }
    } catch (const std::exception& e) {
      comp.reset();
      error = std::string("reading the composition failed: ") + e.what();
    } catch (...) {
      comp.reset();
      error = "reading the composition failed";
    }
  }

  json::Value status = json::Value::object();
  if (comp) {
    std::uint64_t clips = 0;
    for (const auto& layer : comp->layers)
      clips += static_cast<std::uint64_t>(std::count_if(layer.clips.begin(), layer.clips.end(),
                                                        [](const resolume::Clip& c) { return !c.empty; }));
    status["ok"] = true;
    status["ms"] = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
    status["layers"] = static_cast<std::uint64_t>(comp->layers.size());
    status["clips"] = clips;
    status["playing"] = playing_clips_to_value(comp->layers);
    status["tempo"] = json::optional_f64_value(comp->tempo);
    engine.composition.with([&](std::shared_ptr<const resolume::Composition>& slot) { slot.swap(comp); });
    comp.reset();  // the old composition and its index go here, outside the lock
  } else {
    status["ok"] = false;
    status["error"] = std::move(error);
    status["webOff"] = prefs.web.has_value() && !prefs.web->on;
  }
  status["host"] = cfg.host;
  status["port"] = port;
  status["at"] = std::max(engine.now(), 0.0);
  status["prefs"] = resolume::resolume_prefs_to_value(prefs);
  status["known"] = known;

  engine.resolume_status.set(status);
  engine.mark_dirty();
  return status;
}

}  // namespace tamrix::resnet
