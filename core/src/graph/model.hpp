#pragma once
// The decoded form of an ONNX graph that the planner works from: plain values, no protobuf.
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graph/graph.hpp"

namespace tamrix::graph {

// Joins the pieces of an error text.
template <class... Pieces>
std::string cat(const Pieces&... pieces) {
  std::ostringstream text;
  (text << ... << pieces);
  return text.str();
}

enum class DType { f32, i64, boolean };

// A tensor whose values are known when the plan is made: an initializer, a Constant node's value
// or a folded value. Float tensors keep `f`, integer and boolean ones `i` (booleans as 0 and 1).
struct Const {
  TensorShape shape;
  DType dtype = DType::f32;
  std::vector<float> f;
  std::vector<std::int64_t> i;
};

struct Attribute {
  enum class Kind { none, i, f, s, ints, floats, tensor };
  Kind kind = Kind::none;
  std::int64_t i = 0;
  float f = 0;
  std::string s;
  std::vector<std::int64_t> ints;
  std::vector<float> floats;
  std::shared_ptr<const Const> tensor;
};

struct Node {
  std::string op_type;
  std::string domain;
  std::string name;
  std::vector<std::string> inputs;  // "" for an omitted optional input
  std::vector<std::string> outputs;
  std::map<std::string, Attribute> attributes;

  const Attribute* attribute(const std::string& key) const {
    auto it = attributes.find(key);
    return it == attributes.end() ? nullptr : &it->second;
  }
};

struct Model::Impl {
  std::int64_t opset = 0;
  std::map<std::string, std::shared_ptr<const Const>> initializers;
  std::vector<Node> nodes;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

}  // namespace tamrix::graph
