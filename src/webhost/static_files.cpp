/*
 * Decides a static answer from the method, target and scripts alone, keeping no state between
 * calls. staticAnswer checks the method, then the path, then looks up the embedded asset, and
 * returns at the first check that fails. An HTML body goes through injectScripts, which takes its
 * place from afterHead and quotes each script with inertLiteral.
 */
#include "webhost/static_files.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "ui_assets/assets.hpp"

namespace webhost {
namespace {

// A JavaScript string literal that holds no '<'.
std::string inertLiteral(const std::string& script) {
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  std::string json = nlohmann::json(script).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') out += "\\u003c";
    else out += c;
  }
  return out;
}

// The offset just past the document's <head ...> tag, or npos.
std::size_t afterHead(std::string_view html) {
  // Offsets found in the lowered copy are used on the original, so lowering must keep every byte
  // in its place.
  const std::string lower = text::asciiLower(html);
  for (std::size_t at = lower.find("<head"); at != std::string::npos; at = lower.find("<head", at + 1)) {
    const char next = at + 5 < lower.size() ? lower[at + 5] : '\0';
    // Skips longer names: in "<header>" the next character is 'e'.
    if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
    auto close = lower.find('>', at);
    return close == std::string::npos ? std::string::npos : close + 1;
  }
  return std::string::npos;
}

}  // namespace

std::string_view requestPath(std::string_view target) {
  auto end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

std::string injectScripts(std::string_view html, const std::vector<std::string>& scripts) {
  std::string block;
  for (const auto& s : scripts) block += "<script>(0, eval)(" + inertLiteral(s) + ");</script>";
  auto at = afterHead(html);
  if (at == std::string::npos) at = 0;
  std::string out;
  out.reserve(html.size() + block.size());
  out.append(html.substr(0, at));
  out += block;
  out.append(html.substr(at));
  return out;
}

StaticAnswer staticAnswer(std::string_view method, std::string_view target, const std::vector<std::string>& scripts) {
  if (method != "GET" && method != "HEAD") return {405, "text/plain; charset=utf-8", "метод не поддерживается\n"};
  auto path = requestPath(target);
  if (path.empty() || path.front() != '/') return {404, "text/plain; charset=utf-8", "не найдено\n"};
  path.remove_prefix(1);
  // "/?a=1" loses its query, then its slash, and ends up here.
  if (path.empty()) path = "index.html";
  auto asset = ui_assets::find(path);
  if (!asset) return {404, "text/plain; charset=utf-8", "не найдено\n"};
  StaticAnswer answer{200, std::string(asset->contentType), {}};
  // A prefix test, so "text/html; charset=utf-8" matches too.
  if (asset->contentType.starts_with("text/html")) answer.body = injectScripts(asset->body, scripts);
  else answer.body.assign(asset->body);
  return answer;
}

}  // namespace webhost
