/*
 * Picks the primary index entries whose address begins with one node's prefix and leaves out those
 * that belong to nodes below it. What counts as below depends on the prefix: a clip's entries pass
 * when the node is that clip, but not when it is the layer around it. The picked entries are
 * copied before sorting, so the index keeps its own order.
 */
#include "resparam/params_under.hpp"

#include <algorithm>
#include <string>

#include "resparam/unicode_text.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace tamrix::resparam {

std::vector<Param> params_under(const ParamIndex& index, std::string_view node) {
  std::string_view trimmed = text::trim(node);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // The closing slash keeps layers/1 from also taking the keys of layers/10.
  const std::string prefix = lower_unicode(text::lossy_utf8(trimmed)) + "/";

  const bool in_clip = prefix.find("/clips/") != std::string::npos;
  const bool in_effects = prefix.find("/effects/") != std::string::npos;
  const bool is_composition = prefix == "/composition/";
  const bool in_group = prefix.find("/groups/") != std::string::npos;
  const bool in_column = prefix.find("/columns/") != std::string::npos;

  std::vector<Param> out;
  for (const ParamIndex::Ref p : index) {
    const std::string_view key = p.address();
    if (p.secondary() || !key.starts_with(prefix)) continue;
    const std::string_view rest = key.substr(prefix.size());
    if (!in_clip && (rest.starts_with("clips/") || rest.find("/clips/") != std::string_view::npos)) continue;
    if (!in_effects && rest.find("effects/") != std::string_view::npos) continue;
    if (is_composition &&
        (rest.starts_with("layers/") || rest.starts_with("groups/") || rest.starts_with("decks/") ||
         rest.starts_with("columns/") || rest.starts_with("selected")))
      continue;
    // Of the columns below a group, only the connect entries stay with the group.
    if (in_group && !in_column && rest.starts_with("columns/") && !key.ends_with("/connect")) continue;
    out.push_back(p.param());
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Param& a, const Param& b) { return a.address < b.address; });
  return out;
}

}  // namespace tamrix::resparam
