/*
 * Builds composition texts whose width or depth grows with the counts passed in, by joining
 * strings, so no JSON tree is needed to make them. The nesting helpers work on a single object
 * member without outer braces, and each wrapper supplies the braces around it.
 */
#include "compositions/hostile.hpp"

namespace tamrix::compositions {

namespace {

// A choice parameter "pick" holding options "o0", "o1", ...
std::string choice_member(std::size_t options) {
  std::string out = R"("pick":{"id":7,"valuetype":"ParamChoice","value":"o0","options":[)";
  for (std::size_t i = 0; i < options; ++i) {
    if (i > 0) out += ',';
    out += "\"o" + std::to_string(i) + '"';
  }
  out += "]}";
  return out;
}

// Works from the inside out, each level adding two objects, transport and controls; zero levels
// returns the member unchanged.
std::string nest_transports(std::string inner, std::size_t levels) {
  for (std::size_t k = 0; k < levels; ++k) inner = R"("transport":{"controls":{)" + inner + "}}";
  return inner;
}

std::string composition_with_clip(const std::string& clip) {
  return R"({"name":{"value":"Nested"},"layers":[{"id":1,"clips":[)" + clip + "]}]}";
}

}  // namespace

std::string many_layers_text(std::size_t layers) {
  std::string out = R"({"name":{"value":"Wide"},"layers":[)";
  for (std::size_t i = 0; i < layers; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":)" + std::to_string(1000 + i) + R"(,"name":{"value":"Layer #"}})";
  }
  out += R"(],"layergroups":[)";
  // Rounded down, so both ids of a pair exist: 5 layers give 2 groups, 1001 with 1000 and 1003
  // with 1002, and layer 1004 stays ungrouped.
  for (std::size_t g = 0; g < layers / 2; ++g) {
    if (g > 0) out += ',';
    // Listed in reverse: the group's own order must not matter.
    out += R"({"name":{"value":"G #"},"layers":[{"id":)" + std::to_string(1000 + 2 * g + 1) + R"(},{"id":)" +
           std::to_string(1000 + 2 * g) + "}]}";
  }
  out += "]}";
  return out;
}

std::string nested_transport_text(std::size_t levels, std::size_t options) {
  const std::string inner = nest_transports(choice_member(options), levels);
  return composition_with_clip(R"({"connected":{"value":"Connected"},)" + inner + "}");
}

std::string nested_transport_effects_text(std::size_t levels, std::size_t options) {
  std::string inner = choice_member(options);
  // Each level adds four transports inside one effect, so 3 levels nest 12.
  for (std::size_t k = 0; k < levels; ++k) {
    inner = R"("video":{"effects":[{"name":"fx",)" + nest_transports(inner, 4) + "}]}";
  }
  return composition_with_clip(R"({"connected":{"value":"Connected"},)" + inner + "}");
}

}  // namespace tamrix::compositions
