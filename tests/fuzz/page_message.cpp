// One WebSocket message from the page, as the browser host reads it: a call
// with its id, name and arguments, then the arguments converted for each kind
// of binding. Whatever is read must come back out as messages the page can
// parse, and a conversion answers arguments of the declared kinds or a text.
#include "webhost/page_messages.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"

namespace {

using webhost::Param;

// The five kinds of binding the program declares, and one with too many.
const std::vector<std::vector<Param>> kShapes{
    {},
    {Param::Boolean},
    {Param::Text},
    {Param::Text, Param::Text},
    {Param::Number},
    {Param::Number, Param::Text, Param::Boolean},
};

bool parses(const std::string& message) { return nlohmann::json::accept(message); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = webhost::parseCall(text);
  if (!call) return 0;
  fuzz::check(parses(call->args), "the arguments are handed on as JSON");
  for (const auto& params : kShapes) {
    auto args = webhost::convertArgs(call->name, params, call->args);
    if (!args) {
      fuzz::check(parses(webhost::errorMessage(call->id, args.error().text())), "a refusal reaches the page");
      continue;
    }
    fuzz::check(args->size() == params.size(), "as many arguments as declared");
    for (std::size_t i = 0; i < params.size(); ++i) {
      const auto& arg = (*args)[i];
      const bool fits = (params[i] == Param::Text && std::holds_alternative<std::string>(arg)) ||
                        (params[i] == Param::Boolean && std::holds_alternative<bool>(arg)) ||
                        (params[i] == Param::Number && std::holds_alternative<double>(arg));
      fuzz::check(fits, "each argument of its declared kind");
      if (const auto* s = std::get_if<std::string>(&arg)) {
        fuzz::check(parses(webhost::resultMessage(call->id, *s)), "a text handed back reaches the page");
      }
    }
  }
  return 0;
}
