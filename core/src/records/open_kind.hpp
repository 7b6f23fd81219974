#pragma once
// A kind stored as text where the files may hold texts beyond the known ones. A known text reads
// to its member; any other text reads to `E::other` with the text kept, so it is written back
// exactly as it was read. `EnumNames<E>` names every member before `other`, in declaration order.
#include <string>
#include <string_view>

#include "records/enums.hpp"

namespace tamrix {

template <class E>
class OpenKind {
 public:
  // The kind of the empty text.
  constexpr OpenKind() : which_(enum_from_name<E>("").value_or(E::other)) {}
  // A known member; `other` here means the empty text.
  constexpr OpenKind(E known) : which_(known == E::other ? OpenKind().which_ : known) {}  // NOLINT

  // The only way from text to a kind.
  static OpenKind parse(std::string_view text) {
    if (auto known = enum_from_name<E>(text)) return OpenKind(*known);
    OpenKind k;
    k.which_ = E::other;  // the default may be a known member (the empty text's)
    k.other_ = std::string(text);
    return k;
  }

  constexpr E which() const { return which_; }
  // The stored text: the member's name, or the other text as read.
  std::string_view text() const { return which_ == E::other ? std::string_view(other_) : enum_name(which_); }

  bool operator==(const OpenKind&) const = default;
  constexpr bool operator==(E e) const { return which_ == e; }

 private:
  E which_;
  std::string other_;  // only for `other`
};

}  // namespace tamrix
