// Recognition of typed OSC addresses, with and without a composition's parameter index: any
// text gives a recognition (a refusal is one too), and its JSON form can be built.
#include "fuzz_target.hpp"
#include "resolume/composition.hpp"
#include "resparam/recognize.hpp"

using namespace tamrix;

namespace {

// A composition with a layer, clips (one empty), effects, a column and the tempo controller,
// so that the structural checks of recognition have something to compare with.
const char* const kComposition = R"({
  "name": {"value": "Fuzz"},
  "tempocontroller": {"tempo": {"id": 1, "valuetype": "ParamRange", "value": 120, "min": 20, "max": 500}},
  "layers": [{
    "id": 10, "name": {"value": "Main #"},
    "video": {"opacity": {"id": 11, "valuetype": "ParamRange", "value": 1},
              "effects": [{"name": "Blur", "bypassed": {"id": 12, "valuetype": "ParamBoolean", "value": false},
                           "params": {"Amount": {"id": 13, "valuetype": "ParamRange", "value": 0.5}}}]},
    "clips": [
      {"id": 20, "name": {"value": "Intro"}, "connected": {"id": 21, "value": "Connected", "index": 3},
       "transport": {"controls": {"speed": {"id": 22, "valuetype": "ParamRange", "value": 1}}}},
      {"id": 30, "name": {"value": ""}, "connected": {"id": 31, "value": "Empty", "index": 0}}
    ]
  }],
  "columns": [{"id": 40, "name": {"value": "Column #"}, "connected": {"id": 41, "value": "Disconnected"}}]
})";

const resolume::Composition& composition() {
  static const resolume::Composition c = [] {
    auto parsed = resolume::parse_composition_text(kComposition);
    if (!parsed) fuzz::broken("the fixed composition does not read");
    return std::move(*parsed);
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address = fuzz::as_text(data, size);
  for (const resparam::ParamIndex* index :
       {static_cast<const resparam::ParamIndex*>(nullptr), &composition().index}) {
    const resparam::Recognition r = resparam::recognize(address, index);
    (void)resparam::recognition_to_value(r);
    if (r.ok) fuzz::check(r.param.address.starts_with("/"), "a recognised address does not start with /");
  }
  return 0;
}
