#include "documents/song_doc.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "records/enum_read.hpp"
#include "json/json_read.hpp"

namespace tamrix {

namespace {
constexpr std::array<std::string_view, 5> swap_keys{"id", "from", "to", "at", "targets"};
constexpr json::RecordInfo swap_info{"struct Swap", swap_keys, 0};

constexpr std::array<std::string_view, 15> pad_keys{
    "id",        "name",    "color",   "enabled", "rule",  "mode",   "flashMs",   "holdBeats",
    "floatFrom", "floatTo", "targets", "all",     "swaps", "spread", "spreadBars"};
constexpr json::RecordInfo pad_info{"struct Pad", pad_keys, 0};

constexpr std::array<std::string_view, 10> song_doc_keys{
    "hash", "name", "duration", "bpm", "beatsPerBar", "downbeatShift", "pads", "path", "file", "fileSig"};
constexpr json::RecordInfo song_doc_info{"struct SongDoc", song_doc_keys, 0};

template <class In>
Swap read_swap(In& in) {
  Swap s;
  json::read_record(in, s, swap_info, [](In& f, Swap& x, std::size_t i) {
    switch (i) {
      case 0:
        x.id = json::read_string(f);
        break;
      case 1:
        x.from = json::read_f64(f);
        break;
      case 2:
        x.to = json::read_f64(f);
        break;
      case 3:
        x.at = f64_list_read(f);
        break;
      default:
        x.targets = read_targets(f);
        break;
    }
  });
  return s;
}

template <class In>
std::vector<Pad> read_pads(In& in) {
  return json::read_list<Pad>(in, [](In& e) { return read_pad(e); });
}
}  // namespace

std::size_t swap_field_index(std::string_view key) { return json::field_index(swap_info, key); }
std::size_t pad_field_index(std::string_view key) { return json::field_index(pad_info, key); }
std::size_t song_doc_field_index(std::string_view key) { return json::field_index(song_doc_info, key); }
std::string_view swap_expecting() { return swap_info.expecting; }
std::string_view pad_expecting() { return pad_info.expecting; }
std::string_view song_doc_expecting() { return song_doc_info.expecting; }

template <class In>
std::vector<Swap> read_swaps(In& in) {
  return json::read_list<Swap>(in, [](In& e) { return read_swap(e); });
}

template <class In>
Pad read_pad(In& in) {
  Pad p;
  json::read_record(in, p, pad_info, [](In& f, Pad& x, std::size_t i) {
    switch (i) {
      case 0:
        x.id = json::read_string(f);
        break;
      case 1:
        x.name = json::read_string(f);
        break;
      case 2:
        x.color = json::read_string(f);
        break;
      case 3:
        x.enabled = json::read_bool(f);
        break;
      case 4:
        x.rule = read_pad_rule(f);
        break;
      case 5:
        x.mode = read_enum<PadMode>(f);
        break;
      case 6:
        x.flashMs = json::read_u32(f);
        break;
      case 7:
        x.holdBeats = json::read_f32(f);
        break;
      case 8:
        x.floatFrom = json::read_f32(f);
        break;
      case 9:
        x.floatTo = json::read_f32(f);
        break;
      case 10:
        x.targets = read_targets(f);
        break;
      case 11:
        x.all = json::read_bool(f);
        break;
      case 12:
        x.swaps = read_swaps(f);
        break;
      case 13:
        x.spread = read_enum<Spread>(f);
        break;
      default:
        x.spreadBars = json::read_u32(f);
        break;
    }
  });
  return p;
}

template <class In>
SongDoc read_song_doc(In& in) {
  SongDoc d;
  json::read_record(in, d, song_doc_info, [](In& f, SongDoc& x, std::size_t i) {
    switch (i) {
      case 0:
        x.hash = json::read_string(f);
        break;
      case 1:
        x.name = json::read_string(f);
        break;
      case 2:
        x.duration = json::read_f64(f);
        break;
      case 3:
        x.bpm = json::read_optional(f, [](In& e) { return json::read_f64(e); });
        break;
      case 4:
        x.beatsPerBar = json::read_u8(f);
        break;
      case 5:
        x.downbeatShift = json::read_i32(f);
        break;
      case 6:
        x.pads = read_pads(f);
        break;
      case 7:
        x.path = json::read_string(f);
        break;
      case 8:
        x.file = json::read_string(f);
        break;
      default:
        x.fileSig = json::read_string(f);
        break;
    }
  });
  return d;
}

template std::vector<Swap> read_swaps(json::TextIn&);
template std::vector<Swap> read_swaps(json::ValueTake&);
template std::vector<Swap> read_swaps(json::ValueRef&);
template Pad read_pad(json::TextIn&);
template Pad read_pad(json::ValueTake&);
template Pad read_pad(json::ValueRef&);
template SongDoc read_song_doc(json::TextIn&);
template SongDoc read_song_doc(json::ValueTake&);
template SongDoc read_song_doc(json::ValueRef&);

std::optional<SongDoc> song_doc_from_text(const std::filesystem::path& path) {
  // Only a regular file: opening a pipe or device found in the folder could block forever.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (...) {
    return std::nullopt;
  }
  if (file.bad()) return std::nullopt;
  auto doc = song_doc_from_json(text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::expected<SongDoc, std::string> song_doc_from_json(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_song_doc(in); });
}
std::expected<SongDoc, std::string> song_doc_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_song_doc(in); });
}
std::expected<SongDoc, std::string> song_doc_from_value_ref(const json::Value& value) {
  return json::read_value<false>(value, [](json::ValueRef& in) { return read_song_doc(in); });
}
std::expected<std::vector<Pad>, std::string> pads_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_pads(in); });
}
std::expected<Pad, std::string> pad_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_pad(in); });
}
std::expected<Pad, std::string> read_pad_value(const json::Value& value) {
  return json::read_value<false>(value, [](json::ValueRef& in) { return read_pad(in); });
}
std::expected<std::vector<Pad>, std::string> pad_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_pads(in); });
}
std::expected<std::vector<Swap>, std::string> swap_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_swaps(in); });
}
std::expected<std::vector<Swap>, std::string> swap_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_swaps(in); });
}
std::expected<std::vector<Swap>, std::string> swap_from_value_ref(const json::Value& value) {
  return json::read_value<false>(value, [](json::ValueRef& in) { return read_swaps(in); });
}

namespace {
void write_swaps(json::ObjectWriter& w, const std::vector<Swap>& swaps) {
  std::string& out = w.key("swaps");
  out += '[';
  for (std::size_t i = 0; i < swaps.size(); ++i) {
    if (i) out += ',';
    const auto& s = swaps[i];
    json::ObjectWriter o(out);
    json::write_string(o.key("id"), s.id);
    json::write_f64(o.key("from"), s.from);
    json::write_f64(o.key("to"), s.to);
    json::write_f64_list(o.key("at"), s.at);
    write_targets(o, s.targets);
    o.close();
  }
  out += ']';
}
}  // namespace

void write_pad(std::string& out, const Pad& p) {
  json::ObjectWriter w(out);
  json::write_string(w.key("id"), p.id);
  json::write_string(w.key("name"), p.name);
  json::write_string(w.key("color"), p.color);
  json::write_bool(w.key("enabled"), p.enabled);
  write_pad_rule(w.key("rule"), p.rule);
  write_enum(w.key("mode"), p.mode);
  json::write_u64(w.key("flashMs"), p.flashMs);
  json::write_f32(w.key("holdBeats"), p.holdBeats);
  json::write_f32(w.key("floatFrom"), p.floatFrom);
  json::write_f32(w.key("floatTo"), p.floatTo);
  write_targets(w, p.targets);
  json::write_bool(w.key("all"), p.all);
  write_swaps(w, p.swaps);
  write_enum(w.key("spread"), p.spread);
  json::write_u64(w.key("spreadBars"), p.spreadBars);
  w.close();
}

void write_song_doc_json(std::string& out, const SongDoc& d) {
  json::ObjectWriter w(out);
  json::write_string(w.key("hash"), d.hash);
  json::write_string(w.key("name"), d.name);
  json::write_f64(w.key("duration"), d.duration);
  std::string& bpm = w.key("bpm");
  if (d.bpm)
    json::write_f64(bpm, *d.bpm);
  else
    bpm += "null";
  json::write_u64(w.key("beatsPerBar"), d.beatsPerBar);
  json::write_i64(w.key("downbeatShift"), d.downbeatShift);
  std::string& pads = w.key("pads");
  pads += '[';
  for (std::size_t i = 0; i < d.pads.size(); ++i) {
    if (i) pads += ',';
    write_pad(pads, d.pads[i]);
  }
  pads += ']';
  json::write_string(w.key("path"), d.path);
  json::write_string(w.key("file"), d.file);
  json::write_string(w.key("fileSig"), d.fileSig);
  w.close();
}

std::string write_song_doc_json(const SongDoc& doc) {
  std::string out;
  write_song_doc_json(out, doc);
  return out;
}

json::Value song_doc_to_value(const SongDoc& doc) {
  try {
    auto v = json::parse(write_song_doc_json(doc));
    return v ? std::move(*v) : json::Value(nullptr);
  } catch (...) {
    return json::Value(nullptr);
  }
}

json::Value pads_to_value(const std::vector<Pad>& pads) {
  try {
    std::string text = "[";
    for (std::size_t i = 0; i < pads.size(); ++i) {
      if (i) text += ',';
      write_pad(text, pads[i]);
    }
    text += ']';
    auto v = json::parse(text);
    if (!v) return json::Value(nullptr);
    // Unlike a song document's value, pads handed out on their own carry their 32-bit fields
    // widened to 64 bits.
    for (std::size_t i = 0; i < pads.size(); ++i) {
      json::Value& pad = (*v)[i];
      pad["holdBeats"] = json::f32_value(pads[i].holdBeats);
      pad["floatFrom"] = json::f32_value(pads[i].floatFrom);
      pad["floatTo"] = json::f32_value(pads[i].floatTo);
      pad["rule"]["min"] = json::f32_value(pads[i].rule.min);
      pad["rule"]["max"] = json::f32_value(pads[i].rule.max);
    }
    return std::move(*v);
  } catch (...) {
    return json::Value(nullptr);
  }
}

}  // namespace tamrix
