/*
 * Reads and writes swaps, pads and whole song documents as JSON, driven by one constexpr field
 * table per record. The tables nest: a document's table holds pads through the pad table, which
 * holds swaps through the swap table, so one read or write of a document walks down through them.
 * The public readers pick an input form (text, a value taken over, a value only looked at) and
 * pass it to shared template readers, which keeps the accepted fields the same for the three.
 * Values handed out are built by writing compact text and parsing it back.
 */
#include "documents/song_doc.hpp"
#include "documents/song_doc_json.hpp"

#include "documents/target_codec.hpp"
#include "platform/file_read.hpp"
#include "records/pad_rule_codec.hpp"

namespace tamrix {

namespace {
using fields::field;
using fields::List;
using fields::Rec;

// Row order is the key order of the written text, so moving a row changes the files. The table
// stands before the pad table because that one takes it as a template argument.
constexpr auto swap_table = fields::table(  //
    "struct Swap",                          //
    field<&Swap::id>("id"),                 //
    field<&Swap::from>("from"),             //
    field<&Swap::to>("to"),                 //
    field<&Swap::at>("at"),                 //
    field<&Swap::targets>("targets"));

// The swaps row names its codec because a swap has only a table here. The targets row names none:
// target_codec.hpp supplies the codec for a target. A float added to this record also needs a line
// in pads_to_value if it is to be widened there.
constexpr auto pad_table = fields::table(                //
    "struct Pad",                                        //
    field<&Pad::id>("id"),                               //
    field<&Pad::name>("name"),                           //
    field<&Pad::color>("color"),                         //
    field<&Pad::enabled>("enabled"),                     //
    field<&Pad::rule>("rule"),                           //
    field<&Pad::mode>("mode"),                           //
    field<&Pad::flashMs>("flashMs"),                     //
    field<&Pad::holdBeats>("holdBeats"),                 //
    field<&Pad::floatFrom>("floatFrom"),                 //
    field<&Pad::floatTo>("floatTo"),                     //
    field<&Pad::targets>("targets"),                     //
    field<&Pad::all>("all"),                             //
    field<&Pad::swaps, List<Rec<swap_table>>>("swaps"),  //
    field<&Pad::spread>("spread"),                       //
    field<&Pad::spreadBars>("spreadBars"));

constexpr auto song_doc_table = fields::table(            //
    "struct SongDoc",                                     //
    field<&SongDoc::hash>("hash"),                        //
    field<&SongDoc::name>("name"),                        //
    field<&SongDoc::duration>("duration"),                //
    field<&SongDoc::bpm>("bpm"),                          //
    field<&SongDoc::beatsPerBar>("beatsPerBar"),          //
    field<&SongDoc::downbeatShift>("downbeatShift"),      //
    field<&SongDoc::pads, List<Rec<pad_table>>>("pads"),  //
    field<&SongDoc::path>("path"),                        //
    field<&SongDoc::file>("file"),                        //
    field<&SongDoc::fileSig>("fileSig"));

using SwapList = List<Rec<swap_table>>;
using PadList = List<Rec<pad_table>>;

// Used only by the readers below, so unlike the templates declared in the header it needs no
// explicit instantiation.
template <class In>
std::vector<Pad> read_pads(In& in) {
  return PadList::read(in);
}
}  // namespace

// Numbers follow the table rows from 0, so "id" gives 0, "targets" gives 4, and an undeclared key
// gives the count, 5.
std::size_t swap_field_index(std::string_view key) { return swap_table.index(key); }
std::size_t pad_field_index(std::string_view key) { return pad_table.index(key); }
std::size_t song_doc_field_index(std::string_view key) { return song_doc_table.index(key); }
std::string_view swap_expecting() { return swap_table.name(); }
std::string_view pad_expecting() { return pad_table.name(); }
std::string_view song_doc_expecting() { return song_doc_table.name(); }

template <class In>
std::vector<Swap> read_swaps(In& in) {
  return SwapList::read(in);
}

template <class In>
Pad read_pad(In& in) {
  return fields::read(in, pad_table);
}

template <class In>
SongDoc read_song_doc(In& in) {
  return fields::read(in, song_doc_table);
}

// The template bodies are in this .cpp and the header only declares them, so other sources link
// against these instantiations. A further input type needs its own line for each of the three
// readers.
template std::vector<Swap> read_swaps(json::TextIn&);
template std::vector<Swap> read_swaps(json::ValueTake&);
template std::vector<Swap> read_swaps(json::ValueRef&);
template Pad read_pad(json::TextIn&);
template Pad read_pad(json::ValueTake&);
template Pad read_pad(json::ValueRef&);
template SongDoc read_song_doc(json::TextIn&);
template SongDoc read_song_doc(json::ValueTake&);
template SongDoc read_song_doc(json::ValueRef&);

// Both failures, an unreadable file and text that is not a document, end as the same empty result;
// the reader's message is dropped. Callers that want to show the message read the text through
// song_doc_from_json.
std::optional<SongDoc> song_doc_from_file(const std::filesystem::path& path) {
  // Only a regular file is read: a pipe or device found in the folder is refused unread.
  auto text = platform::read_whole_file(path);
  if (!text) return std::nullopt;
  auto doc = song_doc_from_json(*text);
  if (!doc) return std::nullopt;
  // The document sits inside the expected, so a plain return of *doc would copy all its pads; the
  // move hands them over.
  return std::move(*doc);
}

std::expected<SongDoc, std::string> song_doc_from_json(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_song_doc(in); });
}
// The value arrives by value, so the reader may take strings and lists out of it. A caller that
// still needs its value passes a copy or uses the _ref form. The true argument goes with ValueTake
// and false with ValueRef; the two must change together.
std::expected<SongDoc, std::string> song_doc_from_value(json::Value value, const json::BigIntegers& big) {
  return json::read_value<true>(value, big, [](json::ValueTake& in) { return read_song_doc(in); });
}
std::expected<SongDoc, std::string> song_doc_from_value_ref(const json::Value& value,
                                                            const json::BigIntegers& big) {
  return json::read_value<false>(value, big, [](json::ValueRef& in) { return read_song_doc(in); });
}
std::expected<std::vector<Pad>, std::string> pads_from_value(json::Value value,
                                                             const json::BigIntegers& big) {
  return json::read_value<true>(value, big, [](json::ValueTake& in) { return read_pads(in); });
}
std::expected<Pad, std::string> pad_from_value(json::Value value, const json::BigIntegers& big) {
  return json::read_value<true>(value, big, [](json::ValueTake& in) { return read_pad(in); });
}
// The looking-only counterpart of pad_from_value: the caller's value stays as it was.
std::expected<Pad, std::string> read_pad_value(const json::Value& value, const json::BigIntegers& big) {
  return json::read_value<false>(value, big, [](json::ValueRef& in) { return read_pad(in); });
}
std::expected<std::vector<Pad>, std::string> pad_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_pads(in); });
}
// Despite the singular name, this and the two value forms below read a whole list of swaps, not
// one.
std::expected<std::vector<Swap>, std::string> swap_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_swaps(in); });
}
std::expected<std::vector<Swap>, std::string> swap_from_value(json::Value value,
                                                              const json::BigIntegers& big) {
  return json::read_value<true>(value, big, [](json::ValueTake& in) { return read_swaps(in); });
}
std::expected<std::vector<Swap>, std::string> swap_from_value_ref(const json::Value& value,
                                                                  const json::BigIntegers& big) {
  return json::read_value<false>(value, big, [](json::ValueRef& in) { return read_swaps(in); });
}

// Appends to out without clearing it, which lets pads_to_value build an array in one string.
void write_pad(std::string& out, const Pad& p) { pad_table.write(out, p); }

void write_song_doc_json(std::string& out, const SongDoc& d) { song_doc_table.write(out, d); }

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
      // The comma goes before every pad but the first, so no pads give "[]" and two give "[a,b]"
      // with no trailing comma.
      if (i) text += ',';
      write_pad(text, pads[i]);
    }
    text += ']';
    auto v = json::parse(text);
    if (!v) return json::Value(nullptr);
    // Unlike a song document's value, pads handed out on their own carry their 32-bit fields
    // widened to 64 bits.
    for (std::size_t i = 0; i < pads.size(); ++i) {
      // The array was written from pads in order, so element i is the value of pads[i]. It must be
      // a reference, since the assignments below change the parsed array in place.
      json::Value& pad = (*v)[i];
      // These five assignments replace the short form left by the text. A value of 0.1f was parsed
      // as 0.1 and becomes about 0.10000000149, the exact 32-bit value as a double; 0.5f is the
      // same in both forms.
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
