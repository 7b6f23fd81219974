// Composition replies: any text is read or refused with the reader's message; a read
// composition keeps within the index's bounds and has a JSON form.
#include "fuzz_target.hpp"
#include "resolume/composition.hpp"

using namespace tamrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto c = resolume::parse_composition_text(fuzz::as_text(data, size));
  if (!c) {
    fuzz::check(!c.error().empty(), "a refused composition has no message");
    return 0;
  }
  fuzz::check(c->index.size() <= resparam::kMaxIndexEntries, "the index is larger than its bound");
  fuzz::check(c->nParams <= c->index.size(), "more primary parameters than entries");
  for (const resolume::Group& g : c->groups)
    for (const std::size_t layer : g.layers)
      fuzz::check(layer >= 1 && layer <= c->layers.size(), "a group names a layer that is not there");
  (void)resolume::composition_to_value(*c);
  return 0;
}
