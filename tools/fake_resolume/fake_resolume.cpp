#include "fake_resolume/fake_resolume.hpp"

#include <httplib.h>

#include "test_support/http_serve.hpp"

#include <algorithm>
#include <string_view>

#include "compositions/compositions.hpp"

namespace tamrix::fake {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t chunk_bytes = 64 * 1024;

// The parameter object with this id (an object with a "valuetype" member), or null.
nlohmann::json* find_param(nlohmann::json& node, std::int64_t id, int depth = 0) {
  if (depth > 64) return nullptr;
  if (node.is_object()) {
    auto it = node.find("id");
    if (it != node.end() && it->is_number_integer() && it->get<std::int64_t>() == id &&
        node.contains("valuetype"))
      return &node;
    for (auto& [key, child] : node.items())
      if (auto* found = find_param(child, id, depth + 1)) return found;
  } else if (node.is_array()) {
    for (auto& child : node)
      if (auto* found = find_param(child, id, depth + 1)) return found;
  }
  return nullptr;
}

bool is_stall(Fault f) { return f == Fault::stalled || f == Fault::stalled_body; }

}  // namespace

nlohmann::json make_product(int major, int minor, int micro) {
  return nlohmann::json{
      {"name", "Arena"}, {"major", major}, {"minor", minor}, {"micro", micro}, {"revision", 12345}};
}

FakeResolume::FakeResolume()
    : composition_(compositions::make_composition(compositions::Spec{})), product_(make_product()) {}

FakeResolume::~FakeResolume() { stop(); }

std::expected<void, std::string> FakeResolume::start(std::uint16_t port) {
  shut_server();
  return listen_on(port);
}

std::expected<void, std::string> FakeResolume::listen_on(std::uint16_t port) {
  auto server = std::make_unique<httplib::Server>();
  install_routes(*server);
  server->set_keep_alive_max_count(1);
  auto bound = test_support::serve_on_loopback(*server, port, thread_);
  if (!bound) return std::unexpected("fake Resolume: " + bound.error());
  port_ = *bound;
  server_ = std::move(server);
  return {};
}

void FakeResolume::shut_server() {
  {
    std::lock_guard hold(mutex_);
    ++stall_epoch_;
    stopping_ = true;  // a request that arrives from now on must not stall the join below
  }
  changed_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  std::lock_guard hold(mutex_);
  stopping_ = false;
}

void FakeResolume::stop() { shut_server(); }

void FakeResolume::set_composition(nlohmann::json doc) {
  std::lock_guard hold(mutex_);
  composition_ = std::move(doc);
}

nlohmann::json FakeResolume::composition() const {
  std::lock_guard hold(mutex_);
  return composition_;
}

void FakeResolume::set_product(nlohmann::json product) {
  std::lock_guard hold(mutex_);
  product_ = std::move(product);
}

void FakeResolume::set_fault(Fault fault) {
  Fault before;
  {
    std::lock_guard hold(mutex_);
    before = fault_;
    fault_ = fault;
    if (is_stall(before) && !is_stall(fault)) ++stall_epoch_;
  }
  changed_.notify_all();
  if (fault == Fault::refused && before != Fault::refused) {
    shut_server();
  } else if (before == Fault::refused && fault != Fault::refused && port_ != 0) {
    (void)listen_on(port_);
  }
}

Fault FakeResolume::fault() const {
  std::lock_guard hold(mutex_);
  return fault_;
}

void FakeResolume::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard hold(mutex_);
  delay_ = delay;
}

void FakeResolume::release_held() {
  {
    std::lock_guard hold(mutex_);
    ++stall_epoch_;
  }
  changed_.notify_all();
}

void FakeResolume::set_http_status(int status) {
  std::lock_guard hold(mutex_);
  http_status_ = status;
}

void FakeResolume::set_oversize_bytes(std::uint64_t bytes) {
  std::lock_guard hold(mutex_);
  oversize_bytes_ = bytes;
}

std::vector<LoggedRequest> FakeResolume::requests() const {
  std::lock_guard hold(mutex_);
  return log_;
}

std::vector<LoggedRequest> FakeResolume::requests_for(const std::string& path) const {
  std::lock_guard hold(mutex_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_)
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeResolume::clear_log() {
  std::lock_guard hold(mutex_);
  log_.clear();
}

bool FakeResolume::wait_for_requests(const std::string& path, std::size_t count,
                                     std::chrono::milliseconds limit) const {
  std::unique_lock hold(mutex_);
  return changed_.wait_for(hold, limit, [&] {
    return static_cast<std::size_t>(std::count_if(
               log_.begin(), log_.end(), [&](const LoggedRequest& r) { return r.path == path; })) >= count;
  });
}

void FakeResolume::wait_while_stalled() {
  std::unique_lock hold(mutex_);
  const std::uint64_t epoch = stall_epoch_;
  changed_.wait(hold, [&] { return stopping_ || stall_epoch_ != epoch; });
}

void FakeResolume::install_routes(httplib::Server& server) {
  // Logs the request, then answers it with the current fault or with `answer`.
  auto serve = [this](const httplib::Request& req, httplib::Response& res, auto&& answer) {
    std::size_t slot;
    Fault fault;
    std::chrono::milliseconds delay;
    int status;
    std::uint64_t oversize;
    {
      std::lock_guard hold(mutex_);
      slot = log_.size();
      log_.push_back(LoggedRequest{req.method, req.path, Clock::now(), Clock::now()});
      fault = fault_;
      delay = delay_;
      status = http_status_;
      oversize = oversize_bytes_;
    }
    changed_.notify_all();
    auto finish = [&] {
      std::lock_guard hold(mutex_);
      if (slot < log_.size()) log_[slot].finished = Clock::now();
    };

    switch (fault) {
      case Fault::stalled:
        wait_while_stalled();
        res.status = 503;
        res.set_content("released", "text/plain");
        break;
      case Fault::stalled_body:
        res.set_content_provider(1000, "application/json",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) {
                                     const std::string_view head = "{\"name\":{\"value\":";
                                     sink.write(head.data(), head.size());
                                     return true;
                                   }
                                   wait_while_stalled();
                                   return false;
                                 });
        break;
      case Fault::http_error:
        res.status = status;
        res.set_content("fake Resolume error", "text/plain");
        break;
      case Fault::broken_json:
        res.set_content("<!DOCTYPE html><html><body><h1>Resolume</h1></body></html>", "text/html");
        break;
      case Fault::not_utf8:
        res.set_content(std::string("{\"name\":{\"value\":\"caf\xe9\"}}"), "application/json");
        break;
      case Fault::oversized:
        res.set_content_provider(oversize, "application/json",
                                 [oversize](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   static const std::string spaces(chunk_bytes, ' ');
                                   const std::size_t n = static_cast<std::size_t>(
                                       std::min<std::uint64_t>(chunk_bytes, oversize - offset));
                                   return sink.write(spaces.data(), n);
                                 });
        break;
      case Fault::oversized_chunked: {
        auto sent = std::make_shared<std::uint64_t>(0);
        res.set_chunked_content_provider(
            "application/json", [oversize, sent](std::size_t, httplib::DataSink& sink) {
              static const std::string spaces(chunk_bytes, ' ');
              if (*sent >= oversize) {
                sink.done();
                return true;
              }
              const std::size_t n =
                  static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, oversize - *sent));
              *sent += n;
              return sink.write(spaces.data(), n);
            });
        break;
      }
      case Fault::slow: {
        std::unique_lock hold(mutex_);
        const std::uint64_t epoch = stall_epoch_;
        changed_.wait_for(hold, delay, [&] { return stopping_ || stall_epoch_ != epoch; });
        hold.unlock();
        answer(req, res);
        break;
      }
      case Fault::none:
      case Fault::refused:
        answer(req, res);
        break;
    }
    finish();
  };

  server.Get("/api/v1/composition", [this, serve](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard hold(mutex_);
      r.set_content(composition_.dump(), "application/json");
    });
  });
  server.Get("/api/v1/product", [this, serve](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard hold(mutex_);
      r.set_content(product_.dump(), "application/json");
    });
  });
  server.Get(R"(/api/v1/parameter/by-id/(\d{1,18}))",
             [this, serve](const httplib::Request& req, httplib::Response& res) {
               serve(req, res, [this](const httplib::Request& q, httplib::Response& r) {
                 const std::int64_t id = std::stoll(q.matches[1]);
                 std::lock_guard hold(mutex_);
                 if (auto* p = find_param(composition_, id)) {
                   r.set_content(p->dump(), "application/json");
                 } else {
                   r.status = 404;
                   r.set_content("no such parameter", "text/plain");
                 }
               });
             });
  server.Put(R"(/api/v1/parameter/by-id/(\d{1,18}))",
             [this, serve](const httplib::Request& req, httplib::Response& res) {
               serve(req, res, [this](const httplib::Request& q, httplib::Response& r) {
                 const std::int64_t id = std::stoll(q.matches[1]);
                 const nlohmann::json body = nlohmann::json::parse(q.body, nullptr, false);
                 std::lock_guard hold(mutex_);
                 auto* p = find_param(composition_, id);
                 if (!p) {
                   r.status = 404;
                   r.set_content("no such parameter", "text/plain");
                 } else if (!body.is_object() || !body.contains("value")) {
                   r.status = 400;
                   r.set_content("expected {\"value\": ...}", "text/plain");
                 } else {
                   (*p)["value"] = body["value"];
                   r.status = 204;
                 }
               });
             });
}

}  // namespace tamrix::fake
