/*
 * Holds two fixed composition documents as JSON text, the first small and regular, the second wide
 * and uneven. Nothing is built at run time: each function returns a view of a raw string literal,
 * which lives as long as the program, so callers may keep the view without copying. The ids are
 * written by hand, so a new node needs a number that no other node in the same document has; group
 * members are the exception, as they repeat the id of the layer they mean.
 */
#include "compositions/compositions.hpp"

namespace tamrix::compositions {

// The text has no columns, decks, layer groups or tempo controller, so code that reads it must do
// without those keys. It is returned as it stands, so a change to a name, id or value here reaches
// every caller.
std::string_view small_composition() {
  // The second clip has an empty name, yet its state is Disconnected with index 1, not Empty with
  // index 0, so it is an occupied slot without a name. The connected states have ids of their own,
  // 900 and 901, beside the clip ids 100 and 200: a clip and its connected parameter are different
  // nodes, and a lookup by one id must not give the other. The composition name carries a value
  // only, without id or valuetype.
  return R"json({
  "name": {"value": "Small"},
  "layers": [
    {
      "id": 10,
      "name": {"id": 11, "valuetype": "ParamString", "value": "Main #"},
      "video": {"opacity": {"id": 12, "valuetype": "ParamRange", "value": 0.7, "min": 0, "max": 1}},
      "clips": [
        {
          "id": 100,
          "name": {"id": 101, "valuetype": "ParamString", "value": "Intro"},
          "connected": {"id": 900, "valuetype": "ParamState", "value": "Connected", "index": 3},
          "selected": {"id": 102, "valuetype": "ParamBoolean", "value": true}
        },
        {
          "id": 200,
          "name": {"id": 201, "valuetype": "ParamString", "value": ""},
          "connected": {"id": 901, "valuetype": "ParamState", "value": "Disconnected", "index": 1}
        }
      ]
    }
  ]
})json";
}

// Beside the regular nodes the text mixes in elements of the wrong kind: a number in the palette,
// strings among the effects and the layers, and a number among the clips. They take up places in
// their arrays, so the layer with id 80 is at position 2, not 1, when counted from 0. The text is
// still well-formed JSON, so a parser accepts it and the odd elements are left to the code that
// walks the tree.
std::string_view every_kind_composition() {
  // Several nodes differ in one detail. Clip 110 is nameless but Disconnected, while clip 120 is
  // Empty though it has an opacity. The triggerstyle of clip 110 has an index and no value, so its
  // style, Toggle, can only come from options[1]. The Blur in layer 40 keeps Quality one object
  // deeper, under Advanced. Layer group 500 lists layer 80 before 40, against document order, then
  // an id no layer has, then a member without an id. Some ranges, such as 3 and 45, have no min or
  // max.
  return R"json({
  "name": {"id": 1, "valuetype": "ParamString", "value": "Every Kind"},
  "master": {"id": 2, "valuetype": "ParamRange", "value": 1.0, "min": 0, "max": 1},
  "speed": {"id": 3, "valuetype": "ParamRange", "value": 1.0},
  "bypassed": {"id": 4, "valuetype": "ParamBoolean", "value": false},
  "clipbeatsnap": {"id": 5, "valuetype": "ParamChoice", "value": "None", "options": ["None", "1 Bar"]},
  "selected_clip": {"id": 6, "valuetype": "ParamEvent", "value": false},
  "crossfader": {
    "id": 7,
    "phase": {"id": 8, "valuetype": "ParamRange", "value": 0, "min": -1, "max": 1},
    "behaviour": {"id": 9, "valuetype": "ParamChoice", "value": "Linear", "options": ["Linear", "Cut"]}
  },
  "tempocontroller": {
    "tempo": {"id": 20, "valuetype": "ParamRange", "value": 128.0, "min": 20, "max": 500, "view": {"suffix": " BPM "}},
    "resync": {"id": 21, "valuetype": "ParamEvent", "value": false},
    "tempo_tap": {"id": 22, "valuetype": "ParamEvent", "value": false}
  },
  "video": {
    "background": {"id": 30, "valuetype": "ParamColor", "value": "#00ff00ff", "palette": ["#ff0000ff", "#00ff00ff", 7]},
    "effects": [
      {"id": 31, "name": "Strobe", "display_name": "Strobe Light",
       "bypassed": {"id": 32, "valuetype": "ParamBoolean", "value": true},
       "params": {"Speed": {"id": 33, "valuetype": "ParamRange", "value": 0.5, "min": 0, "max": 1}}}
    ]
  },
  "layers": [
    {
      "id": 40,
      "name": {"id": 41, "valuetype": "ParamString", "value": "Main #"},
      "bypassed": {"id": 42, "valuetype": "ParamBoolean", "value": false},
      "master": {"id": 43, "valuetype": "ParamRange", "value": 1, "min": 0, "max": 1},
      "video": {
        "opacity": {"id": 44, "valuetype": "ParamRange", "value": 0.7, "min": 0, "max": 1},
        "width": {"id": 45, "valuetype": "ParamRange", "value": 1920},
        "effects": [
          {"id": 50, "name": "Blur", "display_name": "Blur",
           "bypassed": {"id": 51, "valuetype": "ParamBoolean", "value": false},
           "mixer": {
             "Opacity": {"id": 52, "valuetype": "ParamRange", "value": 1, "min": 0, "max": 1},
             "Blend Mode": {"id": 53, "valuetype": "ParamChoice", "value": "Add", "options": ["Alpha", "Add"]}
           },
           "params": {
             "Amount": {"id": 54, "valuetype": "ParamRange", "value": 0.25, "min": 0, "max": 1},
             "blur_size": {"id": 55, "valuetype": "ParamRange", "value": 2, "min": 0, "max": 10},
             "Advanced": {"Quality": {"id": 56, "valuetype": "ParamChoice", "value": "High", "options": ["Low", "High"]}}
           }},
          {"id": 60, "name": "Transform", "display_name": "Transform",
           "bypassed": {"id": 61, "valuetype": "ParamBoolean", "value": false},
           "params": {
             "Scale": {"id": 62, "valuetype": "ParamRange", "value": 100, "min": 0, "max": 1000},
             "Position X": {"id": 63, "valuetype": "ParamRange", "value": 0}
           }},
          {"id": 70, "name": "Strobe", "bypassed": {"id": 71, "valuetype": "ParamBoolean", "value": false}},
          {"id": 72, "name": "Strobe", "bypassed": {"id": 73, "valuetype": "ParamBoolean", "value": true}},
          {"id": 74, "bypassed": {"id": 75, "valuetype": "ParamBoolean", "value": false}},
          {"id": 76, "bypassed": {"id": 77, "valuetype": "ParamBoolean", "value": false}},
          "not an effect"
        ]
      },
      "audio": {"volume": {"id": 46, "valuetype": "ParamRange", "value": 0}},
      "clips": [
        {
          "id": 100,
          "name": {"id": 101, "valuetype": "ParamString", "value": "Intro"},
          "connected": {"id": 900, "valuetype": "ParamState", "value": "Connected", "index": 3},
          "selected": {"id": 102, "valuetype": "ParamBoolean", "value": false},
          "triggerstyle": {"id": 103, "valuetype": "ParamChoice", "value": "Piano", "options": ["Normal", "Toggle", "Piano"]},
          "target": {"id": 104, "valuetype": "ParamChoice", "value": "Own Layer", "options": ["Own Layer", "Selected Layer"]},
          "transport": {
            "position": {"id": 105, "valuetype": "ParamRange", "value": 0, "min": 0, "max": 1},
            "controls": {"speed": {"id": 106, "valuetype": "ParamRange", "value": 1.0}}
          },
          "video": {"opacity": {"id": 107, "valuetype": "ParamRange", "value": 1, "min": 0, "max": 1}},
          "thumbnail": {"id": 108, "value": "x"}
        },
        {
          "id": 110,
          "name": {"id": 111, "valuetype": "ParamString", "value": ""},
          "connected": {"id": 901, "valuetype": "ParamState", "value": "Disconnected", "index": 1},
          "selected": {"id": 112, "valuetype": "ParamBoolean", "value": false},
          "triggerstyle": {"id": 113, "valuetype": "ParamChoice", "index": 1, "options": ["Normal", "Toggle", "Piano"]}
        },
        {
          "id": 120,
          "name": {"id": 121, "valuetype": "ParamString", "value": ""},
          "connected": {"id": 902, "valuetype": "ParamState", "value": "Empty", "index": 0},
          "video": {"opacity": {"id": 122, "valuetype": "ParamRange", "value": 1, "min": 0, "max": 1}}
        },
        7
      ]
    },
    "not a layer",
    {
      "id": 80,
      "name": {"value": ""},
      "video": {"effects": [{"id": 81, "name": "Blur"}, {"id": 82, "name": "Blur"}]}
    }
  ],
  "columns": [
    {"id": 300, "name": {"value": "Verse"}, "connected": {"id": 301, "value": "Connected"}, "selected": {"id": 302, "value": false}},
    {"id": 310, "name": {"value": "Column #"}, "connected": {"id": 311, "value": "Disconnected"}},
    {"id": 320, "name": {"value": " column 3 "}, "connected": {"id": 321, "value": 4}}
  ],
  "decks": [
    {"id": 400, "name": {"value": "Opening"}, "selected": {"id": 401, "valuetype": "ParamBoolean", "value": true}},
    {"id": 410, "name": {"value": "Deck 2"}}
  ],
  "layergroups": [
    {
      "id": 500,
      "name": {"value": "Group #"},
      "master": {"id": 501, "valuetype": "ParamRange", "value": 1, "min": 0, "max": 1},
      "video": {"effects": [{"id": 502, "name": "Hue Rotate", "bypassed": {"id": 503, "value": 1}}]},
      "layers": [{"id": 80}, {"id": 40}, {"id": 999}, {"name": "no id"}],
      "columns": [
        {"id": 510, "name": {"value": "Drop"}, "connected": {"id": 511, "value": "Disconnected"}},
        {"id": 520, "name": {"value": "Column #"}, "connected": {"id": 521, "value": "Disconnected"}}
      ]
    }
  ]
})json";
}

}  // namespace tamrix::compositions
