#include "json/json_tree.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "json/json_read.hpp"

namespace tamrix::json {

// ---------------------------------------------------------------- building

// Fills a tree from JSON text or from an in-memory value. Members of an object are collected on
// a stack while the object is read (its nested containers push and pop above them), then sorted
// by key and laid out next to each other, so every container's children are one run.
class TreeBuilder {
 public:
  explicit TreeBuilder(Tree& t) : t_(t), stack_(t.pending_) { stack_.clear(); }

  // Reads one value; the text reader bounds the nesting, so the recursion is bounded too.
  void text_value(TextIn& in) {
    const Kind k = in.peek();
    const std::uint32_t self = new_node();
    switch (k) {
      case Kind::object: {
        auto seq = in.begin_object();
        const std::size_t base = stack_.size();
        while (in.next_key(seq, key_)) {
          Tree::Kid kid;
          kid.key_off = offset(t_.chars_.size());
          t_.chars_ += key_;
          kid.key_len = static_cast<std::uint32_t>(key_.size());
          kid.node = offset(t_.nodes_.size());  // the member's value is the next node
          stack_.push_back(kid);
          text_value(in);
        }
        close(self, NodeKind::object, base);
        break;
      }
      case Kind::array: {
        auto seq = in.begin_array();
        const std::size_t base = stack_.size();
        while (in.next_element(seq)) {
          Tree::Kid kid;
          kid.node = offset(t_.nodes_.size());
          stack_.push_back(kid);
          text_value(in);
        }
        close(self, NodeKind::array, base);
        break;
      }
      case Kind::string: {
        const std::size_t off = t_.chars_.size();
        in.append_string(t_.chars_);
        Tree::Rec& r = t_.nodes_[self];
        r.kind = NodeKind::string;
        r.a = offset(off);
        r.n = offset(t_.chars_.size() - off);
        break;
      }
      default: {
        const Scalar s = in.scalar();
        Tree::Rec& r = t_.nodes_[self];
        switch (s.kind) {
          case Kind::boolean:
            r.kind = NodeKind::boolean;
            r.num.b = s.b;
            break;
          case Kind::unsigned_int:
            r.kind = NodeKind::unsigned_int;
            r.num.u = s.u;
            break;
          case Kind::signed_int:
            r.kind = NodeKind::signed_int;
            r.num.i = s.i;
            break;
          case Kind::floating:
            r.kind = NodeKind::floating;
            r.num.f = s.f;
            break;
          default:
            r.kind = NodeKind::null;
            break;
        }
        break;
      }
    }
  }

  // Converts a value level by level with a work list: a value built in memory may nest far
  // deeper than any text the reader accepts.
  void from_value(const Value& root) {
    struct Work {
      const Value* v;
      std::uint32_t node;
    };
    std::vector<Work> work{{&root, new_node()}};
    while (!work.empty()) {
      const Work w = work.back();
      work.pop_back();
      const Value& v = *w.v;
      Tree::Rec r;
      switch (v.type()) {
        case Value::value_t::object:
        case Value::value_t::array: {
          const bool object = v.is_object();
          r.kind = object ? NodeKind::object : NodeKind::array;
          r.a = offset(t_.kids_.size());
          r.n = offset(v.size());
          const std::uint32_t first = offset(t_.nodes_.size());
          t_.nodes_.resize(t_.nodes_.size() + v.size());
          std::uint32_t j = 0;
          // A std::map object is already in byte order of its keys, each key once.
          for (auto it = v.begin(); it != v.end(); ++it, ++j) {
            Tree::Kid kid;
            kid.node = first + j;
            if (object) {
              kid.key_off = offset(t_.chars_.size());
              t_.chars_ += it.key();
              kid.key_len = offset(it.key().size());
            }
            t_.kids_.push_back(kid);
            work.push_back({&*it, first + j});
          }
          break;
        }
        case Value::value_t::string: {
          const std::string& s = v.get_ref<const std::string&>();
          r.kind = NodeKind::string;
          r.a = offset(t_.chars_.size());
          r.n = offset(s.size());
          t_.chars_ += s;
          break;
        }
        case Value::value_t::boolean:
          r.kind = NodeKind::boolean;
          r.num.b = v.get<bool>();
          break;
        case Value::value_t::number_unsigned:
          r.kind = NodeKind::unsigned_int;
          r.num.u = v.get<std::uint64_t>();
          break;
        case Value::value_t::number_integer:
          r.kind = NodeKind::signed_int;
          r.num.i = v.get<std::int64_t>();
          break;
        case Value::value_t::number_float:
          r.kind = NodeKind::floating;
          r.num.f = v.get<double>();
          break;
        default:
          r.kind = NodeKind::null;
          break;
      }
      t_.nodes_[w.node] = r;
    }
  }

 private:
  static std::uint32_t offset(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON document too large");
    return static_cast<std::uint32_t>(n);
  }

  std::uint32_t new_node() {
    const std::uint32_t i = offset(t_.nodes_.size());
    t_.nodes_.emplace_back();
    return i;
  }

  std::string_view key(const Tree::Kid& k) const { return {t_.chars_.data() + k.key_off, k.key_len}; }

  // Lays out the children collected since `base` as the container's run of kids.
  void close(std::uint32_t self, NodeKind kind, std::size_t base) {
    auto first = stack_.begin() + static_cast<std::ptrdiff_t>(base);
    auto last = stack_.end();
    if (kind == NodeKind::object) {
      auto less = [this](const Tree::Kid& x, const Tree::Kid& y) { return key(x) < key(y); };
      const bool ordered = std::adjacent_find(first, last, [&](const Tree::Kid& x, const Tree::Kid& y) {
                             return !less(x, y);
                           }) == last;
      if (!ordered) {
        // Stable, so among members of one key the later one ends last: it is the one kept.
        std::stable_sort(first, last, less);
        auto out = first;
        for (auto it = first; it != last; ++it) {
          if (it + 1 != last && key(*(it + 1)) == key(*it)) continue;
          *out++ = *it;
        }
        last = out;
      }
    }
    Tree::Rec& r = t_.nodes_[self];
    r.kind = kind;
    r.a = offset(t_.kids_.size());
    r.n = offset(static_cast<std::size_t>(last - first));
    t_.kids_.insert(t_.kids_.end(), first, last);
    stack_.resize(base);
  }

  Tree& t_;
  std::vector<Tree::Kid>& stack_;
  std::string key_;
};

Tree::Tree() { nodes_.emplace_back(); }

namespace {

// A first guess from compact web-API texts (one value per 10 to 20 bytes; strings and keys
// take a little over half the text); growing past it only costs copies of these flat arrays.
// The guesses sit at or above what such texts need, so that the arrays a reply of one size
// grew to stay well under the release rule below for the next reply of about the same size:
// a guess far under the need let a reply a few bytes shorter than the last one release the
// text buffer and grow it again, in fresh memory, on every read.
constexpr std::size_t kBytesPerValueGuess = 12;
constexpr std::size_t kBytesPerCharGuess = 2;
// Kept arrays larger than this many times the guess for the next text (and larger than a few
// pages) are released before it is read: one huge reply must not hold its memory for good.
constexpr std::size_t kKeptOverGuess = 4;
constexpr std::size_t kAlwaysKeptBytes = std::size_t{1} << 20;

template <class V>
void fit_to(V& v, std::size_t want) {
  const std::size_t bytes = v.capacity() * sizeof(typename V::value_type);
  if (v.capacity() > kKeptOverGuess * want && bytes > kAlwaysKeptBytes) V().swap(v);
  v.clear();
  v.reserve(want);
}

}  // namespace

void Tree::clear() {
  nodes_.assign(1, Rec{});
  kids_.clear();
  chars_.clear();
}

std::expected<void, std::string> Tree::read(std::string_view text) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    clear();
    return std::unexpected(std::string("JSON document too large"));
  }
  fit_to(nodes_, text.size() / kBytesPerValueGuess + 1);
  fit_to(kids_, text.size() / kBytesPerValueGuess + 1);
  fit_to(chars_, text.size() / kBytesPerCharGuess);
  auto done = read_text(text, [&](TextIn& in) {
    TreeBuilder b(*this);
    b.text_value(in);
    return true;
  });
  if (!done) {
    clear();
    return std::unexpected(std::move(done.error()));
  }
  return {};
}

std::expected<Tree, std::string> Tree::parse(std::string_view text) {
  Tree t;
  auto done = t.read(text);
  if (!done) return std::unexpected(std::move(done.error()));
  return t;
}

Tree Tree::of(const Value& value) {
  Tree t;
  t.nodes_.clear();
  TreeBuilder b(t);
  b.from_value(value);
  return t;
}

// ---------------------------------------------------------------- reading

bool Node::is_number() const {
  const NodeKind k = kind();
  return exists() && (k == NodeKind::unsigned_int || k == NodeKind::signed_int || k == NodeKind::floating);
}

bool Node::is_number_integer() const {
  const NodeKind k = kind();
  return exists() && (k == NodeKind::unsigned_int || k == NodeKind::signed_int);
}

bool Node::as_bool() const { return is_boolean() && tree_->nodes_[index_].num.b; }

std::uint64_t Node::as_u64() const {
  if (!exists()) return 0;
  const Tree::Rec& r = tree_->nodes_[index_];
  switch (r.kind) {
    case NodeKind::unsigned_int:
      return r.num.u;
    case NodeKind::signed_int:
      return static_cast<std::uint64_t>(r.num.i);
    default:
      return 0;
  }
}

std::int64_t Node::as_i64() const {
  if (!exists()) return 0;
  const Tree::Rec& r = tree_->nodes_[index_];
  switch (r.kind) {
    case NodeKind::unsigned_int:
      return static_cast<std::int64_t>(r.num.u);
    case NodeKind::signed_int:
      return r.num.i;
    default:
      return 0;
  }
}

double Node::as_double() const {
  if (!exists()) return 0.0;
  const Tree::Rec& r = tree_->nodes_[index_];
  switch (r.kind) {
    case NodeKind::unsigned_int:
      return static_cast<double>(r.num.u);
    case NodeKind::signed_int:
      return static_cast<double>(r.num.i);
    case NodeKind::floating:
      return r.num.f;
    default:
      return 0.0;
  }
}

// ---------------------------------------------------------------- writing

void write_node(std::string& out, Node n) {
  switch (n.kind()) {
    case NodeKind::boolean:
      write_bool(out, n.as_bool());
      break;
    case NodeKind::unsigned_int:
      write_u64(out, n.as_u64());
      break;
    case NodeKind::signed_int:
      write_i64(out, n.as_i64());
      break;
    case NodeKind::floating:
      write_f64(out, n.as_double());
      break;
    case NodeKind::string:
      write_string(out, n.as_string());
      break;
    case NodeKind::array: {
      out += '[';
      for (std::size_t i = 0; i < n.size(); ++i) {
        if (i > 0) out += ',';
        write_node(out, n.at(i));
      }
      out += ']';
      break;
    }
    case NodeKind::object: {
      ObjectWriter w(out);
      for (const auto& [k, v] : n.members()) write_node(w.key(k), v);
      w.close();
      break;
    }
    default:
      out += "null";
      break;
  }
}

std::string dump(Node n) {
  std::string out;
  write_node(out, n);
  return out;
}

bool deeper_than(Node n, std::size_t limit) {
  std::vector<std::pair<Node, std::size_t>> pending{{n, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node.is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (std::size_t i = 0; i < node.size(); ++i) pending.emplace_back(node.at(i), depth + 1);
  }
  return false;
}

}  // namespace tamrix::json
