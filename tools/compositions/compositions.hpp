#pragma once
// Resolume compositions as the web API serves them for "/api/v1/composition":
// a generator of L layers x C clip slots with effects, and hand-written
// documents for tests. Shared by the core tests, the benchmark and the fake
// Resolume peer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamrix::compositions {

struct Spec {
  std::size_t layers = 2;
  std::size_t clips = 4;    // clip slots per layer
  std::size_t columns = 0;  // 0: one per clip slot
  std::size_t decks = 1;
  std::size_t groups = 0;        // layer groups; the layers are shared out in order
  std::size_t layerEffects = 2;  // per layer: Transform, Blur, Strobe, Hue Rotate, … in turn
  std::size_t clipEffects = 1;   // per occupied clip, in the same turn
  std::size_t compositionEffects = 1;
  std::size_t emptyEvery = 5;  // every n-th slot of a layer holds no clip (0: none)
  double tempo = 120.0;
  std::string name = "Generated";
};

// Counts of what a generated document holds.
struct Shape {
  std::size_t occupiedClips = 0;
  std::size_t emptyClips = 0;
  std::size_t connectedClips = 0;  // one per layer: its first occupied slot
};

// The generated document. Web-API ids are unique, counted from 1000 in document order.
nlohmann::json make_composition(const Spec& spec);
Shape shape_of(const Spec& spec);
// Compact text of make_composition.
std::string make_composition_text(const Spec& spec);

// Hand-written documents.
// One layer "Main #" with a connected clip "Intro" (connected id 900) and a nameless clip.
std::string_view small_composition();
// Every kind of node the index walks: composition parameters and effects with a palette colour,
// tempo controller, crossfader, layers with effects (blur with mixer, transform, repeated and
// nameless effects), clips (connected, nameless, empty, piano, toggle, transport controls,
// target), columns, decks and a layer group with layers and columns.
std::string_view every_kind_composition();

}  // namespace tamrix::compositions
