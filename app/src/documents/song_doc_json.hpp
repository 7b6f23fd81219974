#pragma once
// Reading and writing song documents as JSON.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "documents/song_doc.hpp"
#include <filesystem>
#include <optional>
#include "documents/target_json.hpp"
#include "json/json.hpp"
#include "records/pad_rule_json.hpp"

namespace tamrix {

std::size_t swap_field_index(std::string_view key);
std::size_t pad_field_index(std::string_view key);
std::size_t song_doc_field_index(std::string_view key);
std::string_view swap_expecting();
std::string_view pad_expecting();
std::string_view song_doc_expecting();

// Reads the document file at `path`; nothing when the file cannot be read or its text is not a
// document (no message).
std::optional<SongDoc> song_doc_from_file(const std::filesystem::path& path);
// Reads a document from JSON text, with the reader's positioned error.
std::expected<SongDoc, std::string> song_doc_from_json(std::string_view text);
// A value read from text may come with the text's integers beyond 64 bits (paths relative to the
// value), which an integer field then refuses as out of range, as the text reader does.
// Reads a document from a JSON value taken over (the pads exchange file).
std::expected<SongDoc, std::string> song_doc_from_value(json::Value value, const json::BigIntegers& big = {});
// Reads a document from a JSON value that stays untouched (command arguments).
std::expected<SongDoc, std::string> song_doc_from_value_ref(const json::Value& value,
                                                            const json::BigIntegers& big = {});

std::expected<std::vector<Pad>, std::string> pads_from_value(json::Value value,
                                                             const json::BigIntegers& big = {});
std::expected<Pad, std::string> pad_from_value(json::Value value, const json::BigIntegers& big = {});
std::expected<Pad, std::string> read_pad_value(const json::Value& value, const json::BigIntegers& big = {});
std::expected<std::vector<Pad>, std::string> pad_from_text(std::string_view text);  // a JSON array of pads
std::expected<std::vector<Swap>, std::string> swap_from_text(std::string_view text);
std::expected<std::vector<Swap>, std::string> swap_from_value(json::Value value,
                                                              const json::BigIntegers& big = {});
std::expected<std::vector<Swap>, std::string> swap_from_value_ref(const json::Value& value,
                                                                  const json::BigIntegers& big = {});

// Compact text, keys in declaration order.
void write_pad(std::string& out, const Pad& pad);
void write_song_doc_json(std::string& out, const SongDoc& doc);
std::string write_song_doc_json(const SongDoc& doc);
// The document as a JSON value, made by reading its compact text back (keys in byte order, 32-bit
// floats in their short form); null if that fails.
json::Value song_doc_to_value(const SongDoc& doc);
// Pads as a JSON value: keys in byte order, 32-bit floats widened to 64 bits; null on failure.
json::Value pads_to_value(const std::vector<Pad>& pads);

// Reader machinery.
template <class In>
std::vector<Swap> read_swaps(In& in);
template <class In>
Pad read_pad(In& in);
template <class In>
SongDoc read_song_doc(In& in);

}  // namespace tamrix
