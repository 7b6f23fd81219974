#pragma once
// Reading and writing the settings as JSON.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "documents/settings.hpp"
#include <map>
#include "json/json.hpp"

namespace tamrix {

std::size_t settings_field_index(std::string_view key);
std::string_view settings_expecting();
std::string_view resolume_cfg_expecting();
std::string_view bpm_sync_expecting();

// Readers: the bytes of "settings.json" (positioned errors), a JSON value (the settings command).
// A value read from text may come with the text's integers beyond 64 bits (paths relative to the
// value), which an integer field then refuses as out of range, as the text reader does.
std::expected<Settings, std::string> settings_from_text(std::string_view text);
std::expected<Settings, std::string> settings_from_value(json::Value value,
                                                         const json::BigIntegers& big = {});
std::expected<Settings, std::string> settings_from_value_ref(const json::Value& value,
                                                             const json::BigIntegers& big = {});
std::expected<ResolumeCfg, std::string> resolume_cfg_from_text(std::string_view text);
std::expected<ResolumeCfg, std::string> resolume_cfg_from_value(json::Value value,
                                                                const json::BigIntegers& big = {});
std::expected<BpmSync, std::string> bpm_sync_from_text(std::string_view text);
std::expected<BpmSync, std::string> bpm_sync_from_value(json::Value value, const json::BigIntegers& big = {});

// Compact text, keys in declaration order (the file form).
void write_settings_json(std::string& out, const Settings& s);
std::string write_settings_json(const Settings& s);
void write_resolume_cfg(std::string& out, const ResolumeCfg& r);
void write_bpm_sync(std::string& out, const BpmSync& b);
void write_keys(std::string& out, const std::map<std::string, std::string>& keys);
void write_show_lanes(std::string& out, const std::vector<std::string>& lanes);

// JSON values (keys in byte order).
json::Value settings_to_value(const Settings& s);
json::Value resolume_cfg_to_value(const ResolumeCfg& r);
json::Value bpm_sync_to_value(const BpmSync& b);

}  // namespace tamrix
