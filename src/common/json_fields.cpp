#include "common/json_fields.hpp"

namespace jsonf {
namespace {
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}
}  // namespace

bool read(const json& obj, const char* key, std::string& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool read(const json& obj, const char* key, bool& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool read(const json& obj, const char* key, std::optional<bool>& out) {
  bool value = false;
  if (member(obj, key) == nullptr) return true;
  if (!read(obj, key, value)) return false;
  out = value;
  return true;
}

bool read(const json& obj, const char* key, std::int64_t& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return true;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<std::int64_t>();
    return true;
  }
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    return true;
  }
  return false;
}

bool read(const json& obj, const char* key, std::vector<std::string>& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return true;
  if (!v->is_array()) return false;
  std::vector<std::string> items;
  for (const auto& item : *v) {
    if (!item.is_string()) return false;
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return true;
}

}  // namespace jsonf
