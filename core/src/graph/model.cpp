// Decoding an ONNX protobuf into the planner's plain form.
#include <cstring>
#include <limits>
#include <set>

#include <onnx/onnx_pb.h>

#include "graph/model.hpp"

namespace tamrix::graph {

// An empty dims list gives 1, since a scalar holds one value, and a single zero dimension makes
// the product 0. decode_tensor compares its stored value count against this result.
std::int64_t TensorShape::elements() const {
  std::int64_t n = 1;
  for (auto d : dims) n *= d;
  return n;
}

// Used in the count mismatch message of decode_tensor. Dimensions 2 and 3 give "[2, 3]", a scalar
// gives "[]".
std::string to_string(const TensorShape& shape) {
  std::string text = "[";
  for (std::size_t k = 0; k < shape.dims.size(); ++k) {
    if (k > 0) text += ", ";
    text += std::to_string(shape.dims[k]);
  }
  return text + "]";
}

// Both accessors return references into the shared Impl, so a caller must not hold them longer
// than that Impl lives. The order is the graph's own, as decode_model fills it.
const std::vector<std::string>& Model::input_names() const { return impl_->inputs; }
const std::vector<std::string>& Model::output_names() const { return impl_->outputs; }

namespace {

using Error = std::unexpected<std::string>;

// Values of one tensor's raw little-endian bytes.
template <class Stored, class Out>
void append_raw(std::string_view raw, std::vector<Out>& out) {
  // Whole elements only: 12 bytes read as float give 3 values. The caller checks the count against
  // the shape afterwards.
  std::size_t count = raw.size() / sizeof(Stored);
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    Stored v;
    // The view has no alignment guarantee for Stored, so each value is copied out instead of being
    // read through a cast pointer.
    std::memcpy(&v, raw.data() + k * sizeof(Stored), sizeof(Stored));
    out.push_back(static_cast<Out>(v));
  }
}

// IEEE half precision to single, exactly (every half value is a float value).
float half_to_float(std::uint16_t h) {
  std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  std::uint32_t exponent = (h >> 10) & 0x1fu;
  std::uint32_t mantissa = h & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0x1f) {
    // An all-ones exponent stays all ones in the wider format: a zero mantissa is infinity, any
    // other is NaN with its payload bits kept.
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // Rebiases the exponent from 15 to 127, hence 112. For 0x3c00 the exponent is 15, which
    // becomes 127, and the result is 0x3f800000, or 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    // Zero is handled before the subnormal branch because the shift loop there would never end on
    // a zero mantissa. The sign is kept, so -0.0 survives.
    bits = sign;
  } else {
    // Subnormal: shift the mantissa up until its leading one is the implicit bit.
    int shift = 0;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      ++shift;
    }
    // Each shift halves the scale, so the exponent drops by one per step. For 0x0001, ten shifts
    // give exponent 103 and a cleared mantissa, which is 2^-24, the smallest half subnormal.
    bits = sign | (static_cast<std::uint32_t>(113 - shift) << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// bfloat16 is the top half of a float.
float bfloat16_to_float(std::uint16_t h) {
  std::uint32_t bits = static_cast<std::uint32_t>(h) << 16;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::expected<std::string, std::string> read_external(const onnx::TensorProto& t,
                                                      const WeightsReader& weights) {
  std::string location;
  std::int64_t offset = 0;
  // Offset 0 and length -1 reach the reader unchanged when the tensor has no such entries, so a
  // WeightsReader must accept -1 as "no length given".
  std::int64_t length = -1;
  for (const auto& entry : t.external_data()) {
    try {
      if (entry.key() == "location") location = entry.value();
      if (entry.key() == "offset") offset = std::stoll(entry.value());
      if (entry.key() == "length") length = std::stoll(entry.value());
    } catch (const std::exception&) {
      return Error(cat("tensor ", t.name(), ": bad external data entry ", entry.key()));
    }
  }
  if (!weights) return Error(cat("tensor ", t.name(), ": weights in a separate file but no model folder"));
  std::filesystem::path relative(location);
  bool escapes = location.empty() || relative.is_absolute();
  // Checked part by part, so "a/../b" is refused even though it would end up inside the model
  // folder, while a file name such as "a..b" passes.
  for (const auto& part : relative) escapes = escapes || part == "..";
  if (escapes) return Error(cat("tensor ", t.name(), ": bad weights file name \"", location, "\""));
  auto bytes = weights(relative, offset, length);
  if (!bytes) return Error(cat("tensor ", t.name(), ": ", bytes.error()));
  return bytes;
}

// Turns one tensor into a Const, with floating-point types stored in f and integers and booleans
// in i. Serves both graph initializers and tensor attributes, and fails unless the value count
// fits the shape.
std::expected<std::shared_ptr<const Const>, std::string> decode_tensor(const onnx::TensorProto& t,
                                                                       const WeightsReader& weights) {
  auto c = std::make_shared<Const>();
  for (auto d : t.dims()) {
    if (d < 0) return Error(cat("tensor ", t.name(), ": negative dimension"));
    c->shape.dims.push_back(d);
  }
  // Owns the bytes that raw points to for external tensors, so it must stay in scope until the
  // switch below has copied them out.
  std::string external;
  std::string_view raw = t.raw_data();
  if (t.data_location() == onnx::TensorProto::EXTERNAL) {
    auto bytes = read_external(t, weights);
    if (!bytes) return Error(bytes.error());
    external = std::move(*bytes);
    raw = external;
  }
  // External bytes have the same layout as raw_data, so they take the raw path even though the
  // tensor's own raw_data field is unset.
  bool has_raw = t.has_raw_data() || t.data_location() == onnx::TensorProto::EXTERNAL;
  switch (t.data_type()) {
    case onnx::TensorProto::FLOAT:
      c->dtype = DType::f32;
      if (has_raw)
        append_raw<float>(raw, c->f);
      else
        c->f.assign(t.float_data().begin(), t.float_data().end());
      break;
    case onnx::TensorProto::FLOAT16:
    case onnx::TensorProto::BFLOAT16: {
      // 16-bit weights are widened once here; the runner works in 32-bit floats.
      c->dtype = DType::f32;
      auto widen = t.data_type() == onnx::TensorProto::FLOAT16 ? half_to_float : bfloat16_to_float;
      if (has_raw) {
        std::vector<std::uint16_t> halves;
        append_raw<std::uint16_t>(raw, halves);
        c->f.reserve(halves.size());
        for (auto h : halves) c->f.push_back(widen(h));
      } else {
        // Each int32 entry carries a 16-bit pattern, not a numeric value: 15360 is 0x3c00 and
        // widens to 1.0 for FLOAT16.
        for (auto v : t.int32_data()) c->f.push_back(widen(static_cast<std::uint16_t>(v)));
      }
      break;
    }
    case onnx::TensorProto::DOUBLE:
      c->dtype = DType::f32;
      if (has_raw)
        append_raw<double>(raw, c->f);
      else
        for (double v : t.double_data()) c->f.push_back(static_cast<float>(v));
      break;
    case onnx::TensorProto::INT64:
      c->dtype = DType::i64;
      if (has_raw)
        append_raw<std::int64_t>(raw, c->i);
      else
        c->i.assign(t.int64_data().begin(), t.int64_data().end());
      break;
    case onnx::TensorProto::INT32:
    case onnx::TensorProto::INT16:
    case onnx::TensorProto::INT8:
    case onnx::TensorProto::UINT8:
    case onnx::TensorProto::BOOL: {
      auto type = t.data_type();
      c->dtype = type == onnx::TensorProto::BOOL ? DType::boolean : DType::i64;
      if (!has_raw) {
        c->i.assign(t.int32_data().begin(), t.int32_data().end());
      } else if (type == onnx::TensorProto::INT32) {
        append_raw<std::int32_t>(raw, c->i);
      } else if (type == onnx::TensorProto::INT16) {
        append_raw<std::int16_t>(raw, c->i);
      } else if (type == onnx::TensorProto::INT8) {
        append_raw<std::int8_t>(raw, c->i);
      } else {
        // UINT8 and BOOL both take one unsigned byte per value, so 0xff becomes 255 and not -1.
        append_raw<std::uint8_t>(raw, c->i);
      }
      break;
    }
    default:
      return Error(cat("tensor ", t.name(), ": element type ", t.data_type(), " is not supported"));
  }
  // Only the vector matching dtype was filled, so that one is counted. A scalar needs exactly one
  // value, and a shape with a zero dimension needs none.
  auto stored = c->dtype == DType::f32 ? c->f.size() : c->i.size();
  if (static_cast<std::int64_t>(stored) != c->shape.elements())
    return Error(cat("tensor ", t.name(), ": ", stored, " values for shape ", to_string(c->shape)));
  return c;
}

}  // namespace

std::expected<Model, std::string> decode_model(std::span<const std::byte> bytes,
                                               const WeightsReader& weights) {
  if (bytes.empty()) return Error("empty file, not an ONNX model");
  // ParseFromArray takes its size as an int, so this check must come before the cast below.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return Error("file larger than 2 GiB, not an ONNX model this runner reads");
  onnx::ModelProto proto;
  if (!proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) || !proto.has_graph())
    return Error("not an ONNX model");
  auto impl = std::make_shared<Model::Impl>();
  for (const auto& op_set : proto.opset_import())
    if (op_set.domain().empty() || op_set.domain() == "ai.onnx") impl->opset = op_set.version();
  const auto& g = proto.graph();
  for (const auto& t : g.initializer()) {
    auto c = decode_tensor(t, weights);
    if (!c) return Error(c.error());
    // If two initializers share a name, the later one replaces the earlier.
    impl->initializers[t.name()] = *c;
  }
  // A graph may list its initializers among its inputs too. Those already have values, so only the
  // rest count as model inputs, which is why the initializers are decoded first.
  for (const auto& in : g.input())
    if (!impl->initializers.contains(in.name())) impl->inputs.push_back(in.name());
  for (const auto& out : g.output()) impl->outputs.push_back(out.name());
  for (const auto& n : g.node()) {
    Node node;
    node.op_type = n.op_type();
    node.domain = n.domain();
    node.name = n.name();
    // Position decides what an input means to an operator, so empty names, which ONNX uses for
    // omitted optional inputs, are kept in place.
    node.inputs.assign(n.input().begin(), n.input().end());
    node.outputs.assign(n.output().begin(), n.output().end());
    for (const auto& a : n.attribute()) {
      Attribute attr;
      switch (a.type()) {
        case onnx::AttributeProto::INT:
          attr.kind = Attribute::Kind::i;
          attr.i = a.i();
          break;
        case onnx::AttributeProto::FLOAT:
          attr.kind = Attribute::Kind::f;
          attr.f = a.f();
          break;
        case onnx::AttributeProto::STRING:
          attr.kind = Attribute::Kind::s;
          attr.s = a.s();
          break;
        case onnx::AttributeProto::INTS:
          attr.kind = Attribute::Kind::ints;
          attr.ints.assign(a.ints().begin(), a.ints().end());
          break;
        case onnx::AttributeProto::FLOATS:
          attr.kind = Attribute::Kind::floats;
          attr.floats.assign(a.floats().begin(), a.floats().end());
          break;
        case onnx::AttributeProto::TENSOR: {
          auto c = decode_tensor(a.t(), weights);
          if (!c) return Error(c.error());
          attr.kind = Attribute::Kind::tensor;
          attr.tensor = *c;
          break;
        }
        default:
          break;  // graphs and sparse tensors: no supported op reads them
      }
      // An attribute of an unhandled type is still entered under its name, with a default
      // Attribute, so finding the name does not prove that a value was decoded.
      node.attributes[a.name()] = std::move(attr);
    }
    impl->nodes.push_back(std::move(node));
  }
  if (impl->outputs.empty()) return Error("the model's graph has no outputs");
  return Model(std::move(impl));
}

}  // namespace tamrix::graph
