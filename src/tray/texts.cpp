/*
 * Holds replacement texts for the tray and falls back to the caller's built-in text. A new set is
 * decoded in full before it takes the old one's place, so a refused set changes nothing and a
 * reader sees either the old texts or the new ones.
 */
#include "tray/texts.hpp"

#include <nlohmann/json.hpp>

#include "common/json_parse.hpp"

namespace tray {
namespace {

base::Error failure(const std::string& text) { return base::Error("тексты значка не приняты: " + text); }

}  // namespace

std::string Texts::tr(std::string_view key, std::string_view builtin) {
  std::lock_guard lock(mu_);
  auto it = texts_.find(key);
  // An empty replacement counts as none, so it cannot blank a text.
  if (it == texts_.end() || it->second.empty()) return std::string(builtin);
  return it->second;
}

base::MaybeError Texts::replace(std::string_view json) {
  nlohmann::json decoded;
  try {
    decoded = jsonf::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return failure(e.what());
  }
  if (!decoded.is_object()) return failure("ожидался объект");
  std::map<std::string, std::string, std::less<>> next;
  for (const auto& [key, value] : decoded.items()) {
    if (value.is_null()) continue;
    if (!value.is_string()) return failure("значение " + key + " не текст");
    next.emplace(key, value.get<std::string>());
  }
  {
    // Held only for the move, so tr does not wait while the JSON is parsed.
    std::lock_guard lock(mu_);
    texts_ = std::move(next);
  }
  return std::nullopt;
}

Texts& texts() {
  static Texts instance;
  return instance;
}

}  // namespace tray
