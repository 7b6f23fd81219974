#include "commands/bodies.hpp"

namespace tamrix::commands {

json::Value stems_status_json(const engine::StemsStatus& status) {
  json::Value v = json::Value::object();
  v["error"] = status.error;
  v["progress"] = json::f32_value(status.progress);
  v["state"] = status.state;
  return v;
}

std::string unavailable_text(std::string_view capability) {
  std::string text(capability);
  text += " is not available in this build";
  return text;
}

json::Value unavailable_reply(std::string_view capability) {
  json::Value v = json::Value::object();
  v["error"] = unavailable_text(capability);
  v["ok"] = false;
  return v;
}

std::string io_error_text(const storage::IoError& error) {
  if (error.kind != storage::IoError::Kind::os) return error.text;
  return error.text + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace tamrix::commands
