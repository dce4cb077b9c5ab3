#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Type-strict reading of members of a JSON object. Each reader leaves the
// target alone when the member is missing or null, and returns false when it
// holds another JSON type.
namespace jsonf {

using nlohmann::json;

bool read(const json& obj, const char* key, std::string& out);
bool read(const json& obj, const char* key, bool& out);
bool read(const json& obj, const char* key, std::optional<bool>& out);
bool read(const json& obj, const char* key, std::int64_t& out);
bool read(const json& obj, const char* key, std::vector<std::string>& out);

}  // namespace jsonf
