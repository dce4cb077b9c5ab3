/*
 * Turns text from the page's socket into checked C++ values and the program's answers into text
 * for the page. Incoming text is taken in two steps: parseCall checks the shape of the message and
 * leaves the arguments as JSON text, then convertArgs holds them against the declared kinds. So a
 * malformed message yields no call at all, while wrong arguments yield a text that can be sent
 * back under the call's id. No state is kept between calls.
 */
#include "webhost/page_messages.hpp"

#include "common/json_parse.hpp"

namespace webhost {
namespace {

using nlohmann::json;

// Texts the program hands out may carry broken UTF-8 (a backend's message, a
// file's name); the page gets U+FFFD for such bytes instead of no answer.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The words stand in the instrumental case because convertArgs places them after "должен быть".
const char* kindName(Param p) {
  switch (p) {
    case Param::Text: return "текстом";
    case Param::Boolean: return "логическим значением";
    case Param::Number: return "числом";
  }
  return "";
}

}  // namespace

std::optional<PageCall> parseCall(std::string_view text) {
  json j = jsonf::parse(text, false);
  if (!j.is_object()) return std::nullopt;
  auto id = j.find("id");
  auto name = j.find("name");
  auto args = j.find("args");
  if (id == j.end() || !(id->is_number_integer() || id->is_number_unsigned())) return std::nullopt;
  // An id of 9223372036854775808 would turn negative in the signed field, and the answer would
  // then match no waiting call.
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  if (name == j.end() || !name->is_string()) return std::nullopt;
  if (args == j.end() || !args->is_array()) return std::nullopt;
  return PageCall{id->get<std::int64_t>(), name->get<std::string>(), dump(*args)};
}

base::Result<std::vector<Arg>> convertArgs(const std::string& name, const std::vector<Param>& params,
                                           std::string_view argsJson) {
  const std::string phrase = "неверные аргументы для " + name;
  json args = jsonf::parse(argsJson, false);
  if (!args.is_array()) return base::Error(phrase + ": нужен список аргументов");
  if (args.size() != params.size())
    return base::Error(phrase + ": нужно " + std::to_string(params.size()) + ", передано " +
                       std::to_string(args.size()));
  std::vector<Arg> out;
  out.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const json& a = args[i];
    bool fits = false;
    switch (params[i]) {
      case Param::Text:
        // The assignment is intended: get would throw on another kind, and fits carries the
        // outcome past the switch.
        if ((fits = a.is_string())) out.emplace_back(a.get<std::string>());
        break;
      case Param::Boolean:
        if ((fits = a.is_boolean())) out.emplace_back(a.get<bool>());
        break;
      case Param::Number:
        if ((fits = a.is_number())) out.emplace_back(a.get<double>());
        break;
    }
    // For {Text, Number} and ["a", true] the second round stops here and names argument 2, counted
    // from one.
    if (!fits)
      return base::Error(phrase + ": аргумент " + std::to_string(i + 1) + " должен быть " + kindName(params[i]));
  }
  return out;
}

std::string resultMessage(std::int64_t id, const std::string& result) {
  return dump(json{{"id", id}, {"result", result}});
}

std::string errorMessage(std::int64_t id, const std::string& error) { return dump(json{{"id", id}, {"error", error}}); }

std::string evalMessage(const std::string& script) { return dump(json{{"eval", script}}); }

}  // namespace webhost
