#pragma once
// Composition replies whose cost grew out of proportion to their size in earlier readers:
// generated as text, at any size, for the tests and the benchmark of the composition reader.
#include <cstddef>
#include <string>

namespace tamrix::compositions {

// `layers` layers with unique ids and half as many layer groups, each listing two of them.
std::string many_layers_text(std::size_t layers);

// One clip whose transport controls hold another transport with controls, `levels` deep; the
// innermost controls hold a choice parameter of `options` options. Each level doubles the
// addresses under it.
std::string nested_transport_text(std::size_t levels, std::size_t options);

// The same nesting carried through effects: every level is an effect with four nested
// transports whose innermost controls hold the effects of the next level. The walk's depth
// starts afresh at every effect, so only the bound on nested effects ends the doubling.
std::string nested_transport_effects_text(std::size_t levels, std::size_t options);

}  // namespace tamrix::compositions
