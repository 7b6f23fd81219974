#include "platform/shell.hpp"

#include "platform/json_text.hpp"

namespace tamrix::platform {

Reply Reply::json(const nlohmann::json& value) {
  Reply r;
  r.kind = Kind::json;
  r.text = compact_json(value);
  return r;
}

Reply Reply::raw(std::vector<std::uint8_t> bytes) {
  Reply r;
  r.kind = Kind::bytes;
  r.bytes = std::move(bytes);
  return r;
}

Reply Reply::failure(std::string text) {
  Reply r;
  r.kind = Kind::failure;
  r.text = std::move(text);
  return r;
}

}  // namespace tamrix::platform
