#pragma once
// The ready-made pad sets: "layers" (16 pads, the standard one) and "classic"
// (8 pads), in English or Vietnamese.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "documents/song_doc.hpp"
#include "json/json.hpp"

namespace tamrix {

inline constexpr std::array<std::string_view, 16> pad_palette = {
    "#ff7a1a", "#3dffa0", "#2ad4ff", "#ff4d8d", "#ffd32a", "#9b59ff", "#ff3838", "#54a0ff",
    "#c8ff5a", "#e056fd", "#2bcbba", "#fab1a0", "#5f6dff", "#ff9f43", "#7bed9f", "#c8d6e5",
};

// True when the language text begins with exactly "en".
bool english_names(std::string_view lang);

// One pad of a set at its 0-based position.
Pad default_pad(bool english, std::size_t position, std::string_view vietnamese_name,
                std::string_view english_name, PadRule rule, bool enabled);

// The set "classic" for exactly that name, else "layers"; names in the language.
std::vector<Pad> default_pads(std::string_view preset, std::string_view lang);

}  // namespace tamrix
