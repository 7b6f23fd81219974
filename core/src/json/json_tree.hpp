#pragma once
// A compact, read-only JSON document for large replies that are only read, such as a Resolume
// composition of hundreds of thousands of values. Every value is one small record in a flat
// array and every string lies in one shared buffer, so building and walking the document costs
// little memory traffic and no allocation per value. Objects present their members in ascending
// byte order of their keys, each key once (a key given twice keeps its later value), just as
// `json::Value` does.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/json.hpp"

namespace tamrix::json {

enum class NodeKind : std::uint8_t {
  null,
  boolean,
  unsigned_int,
  signed_int,
  floating,
  string,
  array,
  object
};

class Tree;
template <class T>
class NodeRange;

// One value of a Tree, or no value at all (a missing member: every question about it answers
// as for an absent value). Cheap to copy; valid while its tree lives and is not moved from.
class Node {
 public:
  Node() = default;

  bool exists() const { return tree_ != nullptr; }
  NodeKind kind() const;  // null for no value
  bool is_null() const { return exists() && kind() == NodeKind::null; }
  bool is_boolean() const { return exists() && kind() == NodeKind::boolean; }
  bool is_number() const;
  bool is_number_unsigned() const { return exists() && kind() == NodeKind::unsigned_int; }
  // True for both integer kinds, as for `json::Value`.
  bool is_number_integer() const;
  bool is_number_float() const { return exists() && kind() == NodeKind::floating; }
  bool is_string() const { return exists() && kind() == NodeKind::string; }
  bool is_array() const { return exists() && kind() == NodeKind::array; }
  bool is_object() const { return exists() && kind() == NodeKind::object; }
  bool is_structured() const { return is_array() || is_object(); }

  // Scalars; a value of another kind gives false, 0 or the empty text.
  bool as_bool() const;
  std::uint64_t as_u64() const;
  std::int64_t as_i64() const;
  double as_double() const;  // any number kind, converted
  std::string_view as_string() const;

  // Elements of an array or members of an object; 0 for anything else.
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Element i of an array, or the value of member i (in key order) of an object.
  Node at(std::size_t i) const;
  std::string_view key_at(std::size_t i) const;  // key of member i of an object
  // The member's value, or no value when this is no object or has no such key.
  Node find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key).exists(); }

  struct Member;
  // The elements of an array (as nodes) or the members of an object (as key and value).
  NodeRange<Node> elements() const;
  NodeRange<Member> members() const;

 private:
  friend class Tree;
  Node(const Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}

  const Tree* tree_ = nullptr;
  std::uint32_t index_ = 0;
};

struct Node::Member {
  std::string_view key;
  Node value;
};

template <class T>
class NodeRange {
 public:
  class Iter {
   public:
    Iter(Node n, std::size_t i) : n_(n), i_(i) {}
    T operator*() const {
      if constexpr (std::is_same_v<T, Node>)
        return n_.at(i_);
      else
        return {n_.key_at(i_), n_.at(i_)};
    }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iter& o) const { return i_ != o.i_; }

   private:
    Node n_;
    std::size_t i_;
  };
  explicit NodeRange(Node n) : n_(n) {}
  Iter begin() const { return {n_, 0}; }
  Iter end() const { return {n_, n_.size()}; }

 private:
  Node n_;
};

inline NodeRange<Node> Node::elements() const { return NodeRange<Node>(*this); }
inline NodeRange<Node::Member> Node::members() const { return NodeRange<Member>(*this); }

class Tree {
 public:
  Tree();  // a document holding null

  // Parses one JSON text, with the same rules and failure texts as `json::parse` (nesting
  // bounded at `max_depth`, only whitespace after the value). Documents of 4 GiB and more
  // are refused.
  static std::expected<Tree, std::string> parse(std::string_view text);
  // Parses as above into this tree, replacing its document. The memory of its arrays is kept
  // and written again, so a reader that parses one large reply after another (the composition
  // watcher) works in memory it has already touched instead of faulting in fresh pages on every
  // read. Arrays far larger than the text needs are given back first. On failure the tree holds
  // null; its memory is kept.
  std::expected<void, std::string> read(std::string_view text);
  // Makes the document null again, keeping the memory of its arrays for the next read (which
  // decides whether they are too large to keep).
  void clear();
  // The same document as an in-memory value, built without recursion however deep the value
  // nests.
  static Tree of(const Value& value);

  Node root() const { return {this, 0}; }

 private:
  friend class Node;
  friend class TreeBuilder;
  struct Rec {
    NodeKind kind = NodeKind::null;
    std::uint32_t a = 0;  // string: offset in chars_; array/object: first slot in kids_
    std::uint32_t n = 0;  // string: length; array/object: count
    union {
      bool b;
      std::uint64_t u;
      std::int64_t i;
      double f;
    } num{.u = 0};
  };
  struct Kid {
    std::uint32_t node = 0;
    std::uint32_t key_off = 0;  // object members only
    std::uint32_t key_len = 0;
  };

  std::vector<Rec> nodes_;
  std::vector<Kid> kids_;
  std::string chars_;
  // The members of the objects being read, kept between reads with the document's arrays; no
  // part of the document itself.
  std::vector<Kid> pending_;
};

inline NodeKind Node::kind() const { return tree_ ? tree_->nodes_[index_].kind : NodeKind::null; }

inline std::size_t Node::size() const { return is_structured() ? tree_->nodes_[index_].n : 0; }

inline Node Node::at(std::size_t i) const {
  if (i >= size()) return {};
  return {tree_, tree_->kids_[tree_->nodes_[index_].a + i].node};
}

inline std::string_view Node::key_at(std::size_t i) const {
  if (!is_object() || i >= size()) return {};
  const Tree::Kid& k = tree_->kids_[tree_->nodes_[index_].a + i];
  return {tree_->chars_.data() + k.key_off, k.key_len};
}

inline std::string_view Node::as_string() const {
  if (!is_string()) return {};
  const Tree::Rec& r = tree_->nodes_[index_];
  return {tree_->chars_.data() + r.a, r.n};
}

inline Node Node::find(std::string_view key) const {
  if (!is_object()) return {};
  const Tree::Rec& r = tree_->nodes_[index_];
  const Tree::Kid* lo = tree_->kids_.data() + r.a;
  std::size_t n = r.n;
  const char* chars = tree_->chars_.data();
  auto key_of = [chars](const Tree::Kid& k) { return std::string_view(chars + k.key_off, k.key_len); };
  // Members are in key order: halve the range while it is long, then look at each. Web-API
  // objects have a handful of members, so the last step usually does all the work.
  while (n > 8) {
    const std::size_t half = n / 2;
    if (key_of(lo[half]) < key) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half + 1;  // the key, if there, is at or before lo[half]
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Tree::Kid& k = lo[i];
    if (k.key_len == key.size() && (key.empty() || chars[k.key_off] == key[0]) &&
        std::string_view(chars + k.key_off, k.key_len) == key)
      return {tree_, k.node};
  }
  return {};
}

// Compact JSON text of a node, exactly as `json::dump` writes the equivalent value; no value
// writes null. Recursive: callers bound the nesting first (deeper_than).
void write_node(std::string& out, Node n);
std::string dump(Node n);

// True when arrays and objects nest deeper than `limit` levels inside `n` (checked without
// recursion).
bool deeper_than(Node n, std::size_t limit);

}  // namespace tamrix::json
