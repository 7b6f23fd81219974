/*
 * Derives a parameter's type, range and unit from its OSC address, and turns records into short
 * names and values from 0 to 1. The address is split into pieces, `rule_composition` finds the
 * node they belong to, and that node's rule reads the rest, falling back on `rule_node` or an
 * unknown record. Answers resting on a common word are marked as guesses, and `apply_known` then
 * confirms or replaces them from the known table. Words are compared in lower case, so addresses
 * must be normalized first, which `rule` does itself. `RuleMemo` follows the same rules but reuses
 * records between addresses that differ only in node numbers.
 */
#include "resparam/rulebook.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>

#include "resparam/known_params.hpp"
#include "resparam/slash_scan.hpp"
#include "resparam/unicode_text.hpp"
#include "text/text.hpp"

namespace tamrix::resparam {

namespace {

// Units for speeds and angles; `kDot` joins the parts of a short name.
constexpr std::string_view kTimes = "\u00d7";
constexpr std::string_view kDegree = "\u00b0";
constexpr std::string_view kDot = " \u00b7 ";

// These lists are compared with the last piece of an effect's address, as whole words: flash fits,
// flashspeed doesn't. A hit is only a guess, since an effect may use the word for something else.
constexpr std::array<std::string_view, 25> kEffectEventWords = {
    "trigger",  "retrigger", "reset", "restart",  "randomize", "random", "tap",    "flash", "fire",
    "burst",    "next",      "prev",  "previous", "up",        "down",   "left",   "right", "boom",
    "blurboom", "expboom",   "shoot", "go",       "bang",      "spawn",  "explode"};

constexpr std::array<std::string_view, 27> kEffectChoiceWords = {
    "mode",     "type",       "shape",         "direction", "blendmode",    "sequence",     "scaling",
    "envelope", "spreadtype", "colormode",     "showmode",  "composite",    "strobeeffect", "firetype",
    "sweep",    "playmode",   "playdirection", "syncmode",  "playmodeaway", "pattern",      "style",
    "waveform", "axis",       "quality",       "source",    "target",       "curve"};

constexpr std::array<std::string_view, 17> kEffectBoolWords = {
    "on",      "flip",    "loop",     "solo",          "mute",          "flipx",
    "flipy",   "invert",  "mirror",   "enable",        "active",        "enabled",
    "animate", "oddeven", "inverted", "flipdirection", "swapdirections"};

constexpr std::array<std::string_view, 6> kEffectRotationWords = {"hue",       "rotation",  "huerotate",
                                                                  "rotationx", "rotationy", "rotationz"};

template <std::size_t N>
bool one_of(std::string_view w, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

Param of_type(PType t, bool guessed = false) {
  Param p;
  p.ptype = t;
  p.guess = guessed;
  return p;
}

Param guessed(Param p) {
  p.guess = true;
  return p;
}

// The piece is tested but not converted, so a number of any length passes without overflow. An
// empty piece is not a number.
bool is_number_piece(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Matches the whole path, not just its start. The sizes are compared first because `equal` reads
// as many words as `q` has pieces.
bool is(Pieces q, std::initializer_list<std::string_view> words) {
  return q.size() == words.size() && std::equal(q.begin(), q.end(), words.begin());
}

Param unknown() { return of_type(PType::unknown); }

Param node_or_unknown(Pieces q) {
  if (auto r = rule_node(q)) return *r;
  return unknown();
}

Param rule_composition(Pieces p) {
  // Effects are looked for before the node is known, since the same rule serves them everywhere.
  // For /composition/layers/1/video/effects/blur/opacity the loop stops at j = 4 and passes on
  // blur as the name and opacity as the rest.
  const std::size_t n = p.size();
  // Effects under "video" or "audio" of any node.
  for (std::size_t j = 1; j < n; ++j) {
    if (p[j] != "effects") continue;
    // A path that ends in effects has no name to pass on and is left to the node rules.
    if (j >= 2 && (p[j - 1] == "video" || p[j - 1] == "audio") && j + 1 < n)
      return rule_effect(p[j + 1], p.subspan(j + 2));
    break;  // only the first "effects" counts
  }

  const Pieces c = p.subspan(1);
  const std::size_t m = c.size();
  // Both tests give false past the end of `c`, so the chain below needs no length checks of its
  // own.
  auto num = [&](std::size_t i) { return i < m && is_number_piece(c[i]); };
  auto word = [&](std::size_t i, std::string_view w) { return i < m && c[i] == w; };

  // The longer forms have to be tried first: a layer's clip also fits the plain layer test and
  // would be read as a parameter of the layer. The same holds for a group's columns.
  if (word(0, "layers") && num(1) && word(2, "clips") && num(3)) return rule_clip(c.subspan(4));
  if (word(0, "layers") && num(1)) return rule_layer(c.subspan(2));
  if (word(0, "groups") && num(1) && word(2, "columns") && num(3)) return rule_column(c.subspan(4));
  if (word(0, "groups") && num(1)) return rule_group(c.subspan(2));
  if (word(0, "decks") && num(1)) return rule_deck(c.subspan(2));
  if (word(0, "columns") && num(1)) return rule_column(c.subspan(2));
  if (word(0, "selectedclip")) return rule_clip(c.subspan(1));
  if (word(0, "selecteddeck")) return rule_deck(c.subspan(1));
  if (word(0, "selectedlayer")) return rule_layer(c.subspan(1));
  if (word(0, "selectedgroup")) return rule_group(c.subspan(1));
  if (word(0, "selectedcolumn")) return rule_column(c.subspan(1));

  if (m == 1) {
    const std::string_view w = c[0];
    if (one_of(w, {"disconnectall", "connectnextcolumn", "connectprevcolumn", "selectnextdeck",
                   "selectprevdeck"}))
      return of_type(PType::event);
    if (one_of(w, {"connectspecificcolumn", "selectspecificdeck", "direction"}))
      return of_type(PType::choice);
    if (w == "name") return of_type(PType::text);
    if (w == "bypassed") return of_type(PType::boolean);
    if (w == "speed") return range_param(kTimes, 0, 10);
    if (w == "master" || w == "opacity") return range_param("", 0, 1);
    if (w == "tempocontroller") return of_type(PType::event, true);
    return node_or_unknown(c);
  }
  if (m == 2) {
    const std::string_view x = c[1];
    if (c[0] == "tempocontroller") {
      if (x == "tempo") return range_param("BPM", 20, 500);
      if (x == "pause" || x == "metronome") return of_type(PType::boolean);
      if (one_of(x, {"resync", "tempotap", "tempoinc", "tempodec", "tempopush", "tempopull", "tempodividetwo",
                     "tempomultiplytwo"}))
        return of_type(PType::event);
      return of_type(PType::event, true);
    }
    if (c[0] == "crossfader") {
      if (x == "phase") return range_param("", -1, 1);
      if (x == "curve" || x == "behaviour") return of_type(PType::choice);
      if (x == "sidea" || x == "sideb") return of_type(PType::event);
      return node_or_unknown(c);
    }
    if (is(c, {"recorder", "record"})) return of_type(PType::boolean);
    return node_or_unknown(c);
  }
  if (m == 3 && c[0] == "crossfader" && c[1] == "transform") {
    if (auto t = rule_transform(c[2])) return *t;
    return guessed(range_param("", 0, 1));
  }
  if (is(c, {"crossfader", "mixer", "blendmode"}) || is(c, {"crossfader", "video", "mixer", "blendmode"}))
    return of_type(PType::choice);
  if (m >= 3 && c[0] == "tempocontroller") return of_type(PType::event, true);
  return node_or_unknown(c);
}

// Corrects the address rules' record with the entry of the known table.
void apply_known(Param& rec, const std::optional<KnownParam>& known) {
  if (!known || known->ptype == PType::unknown) return;
  // A sure answer keeps its unit and bounds when the table agrees on the type. When the types
  // differ, the table wins even over a sure answer.
  if (!rec.guess && rec.ptype == known->ptype) return;
  if (rec.ptype == PType::range && known->ptype == PType::range) {
    // A guessed range that the table confirms keeps its own bounds: an effect's guessed rotation
    // stays at -180 to 180 degrees and only loses the mark.
    rec.guess = false;
    if (!rec.min || !rec.max) {
      rec.min = 0.0;
      rec.max = 1.0;
    }
    return;
  }
  // Starting from a new record keeps the unit and bounds of the rejected type from lingering.
  // Anything else set on `rec` is lost too, so callers add the address afterwards.
  Param fresh;
  fresh.ptype = known->ptype;
  if (known->ptype == PType::choice && known->numChoices >= 1) {
    // The options are plain numbers as text: a count of 3 gives 1, 2 and 3. The cap bounds the
    // list however large the table's count is.
    const std::int32_t n = std::min(known->numChoices, kMaxKnownChoices);
    fresh.options.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 1; i <= n; ++i) fresh.options.push_back(std::to_string(i));
  }
  if (known->ptype == PType::range) {
    fresh.min = 0.0;
    fresh.max = 1.0;
  }
  rec = std::move(fresh);
}

}  // namespace

Param range_param(std::string_view unit, double min, double max) {
  Param p;
  p.ptype = PType::range;
  p.unit = std::string(unit);
  p.min = min;
  p.max = max;
  return p;
}

// Names that mean the same under several kinds of node. Gives nothing when none fits, so that the
// caller picks the fallback.
std::optional<Param> rule_node(Pieces q) {
  if (q.size() == 2 && q[0] == "dashboard" && q[1].starts_with("link")) return range_param("", 0, 1);
  // `behaviour` may stand at any depth, and the piece after it decides alone:
  // video/opacity/behaviour/speed is a speed from 0 to 10, not an opacity.
  auto b = std::find(q.begin(), q.end(), std::string_view("behaviour"));
  if (b != q.end() && b + 1 != q.end()) return rule_transport(*(b + 1));

  if (is(q, {"master"}) || is(q, {"opacity"})) return range_param("", 0, 1);
  if (is(q, {"speed"})) return range_param(kTimes, 0, 10);
  if (is(q, {"bypassed"}) || is(q, {"selected"}) || is(q, {"solo"})) return of_type(PType::boolean);
  if (is(q, {"name"})) return of_type(PType::text);
  if (is(q, {"video", "width"}) || is(q, {"video", "height"})) return range_param("px", 0, 16384);
  if (is(q, {"video", "opacity"})) return range_param("", 0, 1);
  if (is(q, {"mixer", "blendmode"}) || is(q, {"transition", "blendmode"})) return of_type(PType::choice);
  if (is(q, {"audio", "pan"})) return range_param("", -1, 1);
  if (is(q, {"audio", "volume"})) return range_param("dB", -192, 0);
  if (is(q, {"video", "mixer", "blendmode"})) return of_type(PType::choice);
  if (is(q, {"video", "resize", "width"}) || is(q, {"video", "resize", "height"}))
    return range_param("px", 0, 16384);
  if (is(q, {"video", "transition", "mixer", "blendmode"})) return of_type(PType::choice);
  return std::nullopt;
}

// Has an answer for every name: one it doesn't know becomes a guessed range from 0 to 1.
Param rule_transport(std::string_view w) {
  if (w == "speed") return range_param(kTimes, 0, 10);
  if (w == "duration") return range_param("s", 0, 3600);
  if (one_of(w, {"playmode", "syncmode", "playmodeaway", "playdirection"})) return of_type(PType::choice);
  if (w == "dividetwo" || w == "multiplytwo") return of_type(PType::event);
  return guessed(range_param("", 0, 1));
}

// Answers only for names it knows, because its callers go on differently: the crossfader and
// screenlayertransform guess a range, while the transform effect goes on to the word lists.
std::optional<Param> rule_transform(std::string_view w) {
  if (one_of(w, {"scale", "scalew", "scaleh", "scalex", "scaley"})) return range_param("%", 0, 1000);
  if (one_of(w, {"anchorx", "anchory", "anchorz"})) return range_param("px", -8192, 8192);
  if (one_of(w, {"positionx", "positiony", "positionz"})) return range_param("px", -16384, 16384);
  if (one_of(w, {"rotation", "rotationx", "rotationy", "rotationz"})) return range_param(kDegree, -180, 180);
  if (w == "opacity") return range_param("", 0, 1);
  if (w == "bypassed") return of_type(PType::boolean);
  return std::nullopt;
}

Param rule_layer(Pieces rest) {
  // Only names special to layers are settled here; shared ones such as opacity or bypassed fall
  // through to `rule_node`.
  if (rest.size() == 1) {
    const std::string_view w = rest[0];
    if (one_of(w, {"clear", "select", "connectnextclip", "connectprevclip"})) return of_type(PType::event);
    if (one_of(w,
               {"maskmode", "playmode", "autopilot", "direction", "crossfadergroup", "connectspecificclip"}))
      return of_type(PType::choice);
    if (w == "position") return range_param("", 0, 1);
    if (one_of(w, {"faderstart", "smpte1quickselect", "smpte2quickselect", "ignorecolumntrigger",
                   "triggerfirstcliponload"}))
      return of_type(PType::boolean);
  } else if (rest.size() == 2) {
    if (is(rest, {"video", "autosize"}) || is(rest, {"autopilot", "target"})) return of_type(PType::choice);
    if (is(rest, {"transition", "duration"})) return range_param("s", 0, 10);
  }
  return node_or_unknown(rest);
}

Param rule_group(Pieces rest) {
  if (rest.size() == 1) {
    const std::string_view w = rest[0];
    if (one_of(w, {"clear", "select", "forwards", "backwards", "disconnectlayers", "connectnextcolumn",
                   "connectprevcolumn"}))
      return of_type(PType::event);
    if (w == "direction" || w == "crossfadergroup") return of_type(PType::choice);
    if (w == "ignorecolumntrigger") return of_type(PType::boolean);
  }
  return node_or_unknown(rest);
}

Param rule_column(Pieces rest) {
  // Columns and decks don't fall back on `rule_node`: opacity under a column is unknown, not a
  // range.
  if (rest.size() == 1) {
    const std::string_view w = rest[0];
    if (w == "name") return of_type(PType::text);
    if (w == "select" || w == "connect") return of_type(PType::event);
    if (w == "selected") return of_type(PType::boolean);
    if (w == "connected") return of_type(PType::state);
  }
  return unknown();
}

Param rule_deck(Pieces rest) {
  if (rest.size() == 1) {
    const std::string_view w = rest[0];
    if (w == "name") return of_type(PType::text);
    if (w == "select") return of_type(PType::event);
    if (w == "selected") return of_type(PType::boolean);
  }
  return unknown();
}

Param rule_clip(Pieces rest) {
  const std::size_t n = rest.size();
  // The number of pieces selects the group of rules. A name that its group doesn't settle still
  // reaches `rule_node` at the end.
  if (n == 1) {
    const std::string_view w = rest[0];
    if (w == "select" || w == "connect") return of_type(PType::event);
    if (w == "connected") return of_type(PType::state);
    if (one_of(w, {"beatsnap", "autopilot", "cliptarget", "transporttype", "cliptriggerstyle"}))
      return of_type(PType::choice);
    if (w == "faderstart" || w == "ignorecolumntrigger") return of_type(PType::boolean);
  } else if (n == 2) {
    if (is(rest, {"video", "scaletofit"})) return of_type(PType::boolean);
    if ((rest[0] == "video" && one_of(rest[1], {"rscale", "gscale", "bscale", "ascale"})) ||
        is(rest, {"transport", "position"}))
      return range_param("", 0, 1);
  } else if (n == 3 && rest[0] == "transport" && rest[1] == "controls") {
    const std::string_view x = rest[2];
    if (one_of(x, {"play", "stop", "pause", "restart"})) return of_type(PType::event);
    if (x == "loop") return of_type(PType::boolean);
    if (x == "speed") return range_param(kTimes, 0, 10);
    if (x == "duration") return range_param("s", 0, 3600);
    if (x == "playdirection") return of_type(PType::choice);
  } else if (n == 4 && rest[0] == "transport") {
    // Only the start of the last piece is tested, so numbered names such as set1 and jump12 fit as
    // well.
    if (rest[1] == "cuepoints" && rest[2] == "setparams" && rest[3].starts_with("set"))
      return of_type(PType::event);
    if (rest[1] == "cuepoints" && rest[2] == "jumpparams" && rest[3].starts_with("jump"))
      return of_type(PType::event);
    if (rest[1] == "position" && rest[2] == "behaviour") return rule_transport(rest[3]);
  }
  return node_or_unknown(rest);
}

Param rule_effect(std::string_view name, Pieces rest) {
  // An address that stops at the effect's name has no parameter to describe.
  if (rest.empty()) return unknown();
  // Comes before the word lists: opacity/behaviour/playmode is then a sure choice, where the lists
  // would only guess one.
  auto b = std::find(rest.begin(), rest.end(), std::string_view("behaviour"));
  if (b != rest.end() && b + 1 != rest.end()) return rule_transport(*(b + 1));

  if (is(rest, {"blendmode"}) || is(rest, {"mixer", "blendmode"})) return of_type(PType::choice);
  if (is(rest, {"bypassed"})) return of_type(PType::boolean);
  if (is(rest, {"opacity"}) || is(rest, {"mixer", "opacity"})) return range_param("", 0, 1);
  if (rest.size() >= 2 && rest[rest.size() - 2] == "palette" && rest.back() == "colors")
    return of_type(PType::choice);

  // Digits at the end of the name are ignored, so transform2 follows the rules of transform.
  std::string_view base = name;
  while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.remove_suffix(1);
  const std::string_view w = rest.back();
  if (base == "screenlayertransform") {
    // Has to come before `rule_transform`, which would give scale in percent from 0 to 1000.
    if (w == "scale") return range_param(kTimes, 0, 10);
    if (auto t = rule_transform(w)) return *t;
    return guessed(range_param("", 0, 1));
  }
  if (base == "transform") {
    if (auto t = rule_transform(w)) return *t;
  }

  // From here on the last piece alone decides, and each answer is marked as a guess for the known
  // table to correct. A word in none of the lists becomes a range from 0 to 1.
  if (one_of(w, kEffectEventWords)) return of_type(PType::event, true);
  if (one_of(w, kEffectChoiceWords)) return of_type(PType::choice, true);
  if (one_of(w, kEffectBoolWords)) return of_type(PType::boolean, true);
  if (one_of(w, kEffectRotationWords)) return guessed(range_param(kDegree, -180, 180));
  return guessed(range_param("", 0, 1));
}

namespace {
// The address rules alone, before the known table corrects them.
Param rule_by_address(std::string_view normalized) {
  // Addresses have few pieces: split into a stack array, into a vector only when they have more.
  std::array<std::string_view, 32> small;
  std::size_t count = 0;
  std::vector<std::string_view> many;
  {
    const std::string_view s = normalized;
    std::size_t i = 0;
    while (i <= s.size()) {
      std::size_t j = s.find('/', i);
      if (j == std::string_view::npos) j = s.size();
      // Empty pieces are left out, so a leading, doubled or closing slash doesn't shift the
      // positions the rules count by.
      if (j > i) {
        const std::string_view piece = s.substr(i, j - i);
        if (count < small.size()) {
          small[count] = piece;
        } else {
          // At piece 33 the first 32 are copied over once; from then on the vector holds the full
          // list in order, and `small` is no longer read.
          if (many.empty()) many.assign(small.begin(), small.end());
          many.push_back(piece);
        }
        ++count;
      }
      i = j + 1;
    }
  }
  const Pieces p = many.empty() ? Pieces(small.data(), count) : Pieces(many);
  Param rec;
  if (p.empty()) {
    rec = unknown();
  } else if (p[0] == "composition") {
    rec = rule_composition(p);
  } else if (p[0] == "application") {
    if (p.size() == 3 && p[1] == "ui" && p[2].starts_with("clipsscroll"))
      rec = range_param("", 0, 1);
    else
      rec = guessed(range_param("", 0, 1));
  } else if (p[0] == "audiodevicemanager" || p[0] == "smptecontroller") {
    // Every path below these two roots is a range without the guess mark, whatever its last piece.
    rec = range_param("", 0, 1);
  } else {
    rec = unknown();
  }
  return rec;
}
}  // namespace

// The record's address is left unset here.
Param rule_normalized(std::string_view normalized) {
  Param rec = rule_by_address(normalized);
  apply_known(rec, known_lookup(normalized));
  return rec;
}

Param rule_normalized(std::string_view normalized, const KnownMap* known) {
  Param rec = rule_by_address(normalized);
  apply_known(rec, known_lookup(known, normalized));
  return rec;
}

// Finds a key's slot by linear probing, or the free slot where it belongs. A free slot comes back
// with only hash and shape filled in: the caller has to set `used`, the tail and the record and
// raise `used_`, or the key won't be found again. Growing moves the slots, so references from
// earlier calls end here.
RuleMemo::Slot& RuleMemo::slot_for(std::uint32_t hash, std::uint8_t shape, std::string_view tail) {
  // At most half the slots are in use, so the probing loops always meet a free one and end. With
  // 64 slots, the first call after 32 keys are held makes the table grow.
  if ((used_ + 1) * 2 > slots_.size()) {
    // Doubles, moving the keys by their stored hashes; starts again empty when hostile input
    // has made it huge.
    const bool keep = used_ < 65536;
    // Starting at 64 and doubling keeps the size a power of two, which `& mask` depends on.
    std::vector<Slot> old(keep && !slots_.empty() ? slots_.size() * 2 : 64);
    old.swap(slots_);
    used_ = 0;
    const std::size_t mask = slots_.size() - 1;
    for (Slot& s : old) {
      if (!keep || !s.used) continue;
      // The stored keys all differ, so the first free slot will do and no key needs comparing.
      std::size_t i = s.hash & mask;
      while (slots_[i].used) i = (i + 1) & mask;
      slots_[i] = std::move(s);
      ++used_;
    }
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (!s.used) {
      s.hash = hash;
      s.shape = shape;
      return s;
    }
    // Different keys can share a hash, so the shape and the text have to match as well.
    if (s.hash == hash && s.shape == shape && s.tail == tail) return s;
  }
}

// The result refers to a slot or to `known_rec_` and holds only until the next call, which may
// move the slots or overwrite that record. A caller that needs it longer has to copy it. The
// address isn't filled in, since one record serves many addresses.
const Param& RuleMemo::rule(std::string_view normalized) {
  // The first five pieces, empty ones skipped.
  std::array<std::string_view, 5> p;
  std::size_t n = 0;
  std::size_t start = 0;
  // Gives true once five pieces are held, to stop the scan before `p` overflows. The end of the
  // text is treated as one more slash only when the scan wasn't stopped.
  auto slash_at = [&](std::size_t at) {
    if (at > start) p[n++] = std::string_view(normalized.data() + start, at - start);
    start = at + 1;
    return n == p.size();
  };
  if (!scan_slashes(normalized, slash_at)) slash_at(normalized.size());
  const Param* rec = nullptr;
  // Other roots and addresses of one or two pieces are worked out anew on each call and take no
  // slot.
  if (n < 3 || p[0] != "composition") {
    known_rec_ = rule_by_address(normalized);
    rec = &known_rec_;
  } else {
    // The numbers that the composition rules test only for being numbers: the one after
    // "layers", "groups", "decks" or "columns", and the one after a layer's "clips" or a
    // group's "columns". Addresses that differ only in them share a record. The key is what
    // follows the last of those numbers, as written, with a shape that says which of the
    // four words came before it (the piece after "layers" or "groups" is then "clips" or
    // "columns"); without a number the key starts at the second piece.
    constexpr std::array<std::string_view, 4> kNumbered = {"layers", "groups", "decks", "columns"};
    // Is 4 when the second piece is none of the four words, and `node` is then false without
    // looking at the number.
    const auto word =
        static_cast<std::size_t>(std::find(kNumbered.begin(), kNumbered.end(), p[1]) - kNumbered.begin());
    const bool node = word < kNumbered.size() && is_number_piece(p[2]);
    const bool sub = node && n >= 5 && ((word == 0 && p[3] == "clips") || (word == 1 && p[3] == "columns")) &&
                     is_number_piece(p[4]);
    // The pieces are views into `normalized`, so pointer differences give positions in it.
    // /composition/layers/3/clips/2/connect has the key /connect and shape 2;
    // /composition/layers/3/connect has the same key but shape 1, which keeps the two records
    // apart.
    const std::string_view last = sub ? p[4] : node ? p[2] : p[1];
    const std::size_t from = node ? static_cast<std::size_t>(last.data() + last.size() - normalized.data())
                                  : static_cast<std::size_t>(p[1].data() - normalized.data());
    const std::string_view tail = normalized.substr(from);
    const auto shape = static_cast<std::uint8_t>(node ? 1 + word * 2 + (sub ? 1 : 0) : 0);
    Slot& slot = slot_for(text_hash(tail) ^ (shape * 0x9E3779B9u), shape, tail);
    if (!slot.used) {
      slot.used = true;
      slot.tail = tail;
      slot.rec = rule_by_address(normalized);
      ++used_;
    }
    rec = &slot.rec;
  }
  const std::optional<KnownParam> known = known_lookup(known_, normalized);
  if (!known) return *rec;
  // The correction is made on a copy: the table is asked about this full address, while the slot's
  // record also serves addresses with other numbers.
  if (rec != &known_rec_) known_rec_ = *rec;
  apply_known(known_rec_, known);
  return known_rec_;
}

Param rule(std::string_view address) {
  std::string normalized = normalize_address(address);
  Param rec = rule_normalized(normalized);
  // Comes last, because `apply_known` may have replaced the whole record.
  rec.address = std::move(normalized);
  return rec;
}

// Drops the words that say little and joins each numbered node with its number:
// /composition/layers/1/clips/2/video/opacity becomes L1 · Clip 2 · opacity. A number after any
// other word stays a part of its own.
std::string short_name(std::string_view address) {
  const std::vector<std::string_view> p = split_pieces(address);
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::string_view w = p[i];
    if (one_of(w, {"composition", "video", "audio", "effects", "effect"})) continue;
    const bool numbered = i + 1 < p.size() && is_number_piece(p[i + 1]);
    std::string_view head;
    if (numbered) {
      if (w == "layers")
        head = "L";
      else if (w == "clips")
        head = "Clip ";
      else if (w == "decks")
        head = "Deck ";
      else if (w == "groups")
        head = "Group ";
      else if (w == "columns")
        head = "Column ";
    }
    if (!head.empty()) {
      parts.push_back(std::string(head) + std::string(p[i + 1]));
      // Skips the number, which is already part of the text just added.
      ++i;
    } else {
      parts.emplace_back(w);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += kDot;
    out += parts[i];
  }
  return out;
}

// Both the bounds and the last piece have to fit. Another range from 0 to 10, such as the scale of
// screenlayertransform, stays linear.
bool speed_curve(const Param& p) {
  if (!p.min || *p.min != 0.0 || !p.max || *p.max != 10.0) return false;
  const std::string_view a = p.address;
  const std::size_t slash = a.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? a : a.substr(slash + 1);
  return text::iequals_ascii(last, "speed");
}

double normalized_value(const Param& p) {
  // A missing or non-finite value, or bounds that don't rise, gives 0, which also rules out a
  // division by zero. The negated comparison catches NaN bounds as well.
  if (!p.value || !std::isfinite(*p.value) || !p.min || !p.max || !(*p.max > *p.min)) return 0.0;
  const double v = *p.value;
  double x;
  if (speed_curve(p)) {
    // 10 to this power is 4, so speed 10 gives 1 and speed 1 gives 0.25. Values below zero are
    // kept away from `pow`, which would return NaN for them.
    x = v <= 0.0 ? 0.0 : std::pow(v, 0.6020599913279624) * 0.25;
  } else {
    // A tempo of 120 in 20 to 500 gives 100 / 480, rounded to 0.2083 at the end.
    x = (v - *p.min) / (*p.max - *p.min);
  }
  if (!(x > 0.0)) x = 0.0;  // also catches NaN from infinite bounds
  if (x > 1.0) x = 1.0;
  return std::round(x * 10000.0) / 10000.0;
}

std::string fmt_value_text(const nlohmann::json* v) {
  if (v == nullptr) return {};
  // Numbers keep their JSON form, while texts are returned without quotes.
  if (v->is_number()) return v->dump();
  if (v->is_string()) return v->get<std::string>();
  if (v->is_object()) {
    auto it = v->find("value");
    // The inner value has to be a number or a text, so the recursion goes one level deep at most.
    // Booleans, arrays and null end as empty text.
    if (it != v->end() && (it->is_number() || it->is_string())) return fmt_value_text(&*it);
  }
  return {};
}

}  // namespace tamrix::resparam
