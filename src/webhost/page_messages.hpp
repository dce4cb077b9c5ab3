#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "webhost/host.hpp"

// The messages between the page's shim and the browser host, one JSON object
// per WebSocket text message:
//   page → program  {"id": 7, "name": "veltoPrefs", "args": [...]}
//   program → page  {"id": 7, "result": "text"} | {"id": 7, "error": "text"} | {"eval": "script"}
namespace webhost {

struct PageCall {
  std::int64_t id = 0;
  std::string name;
  std::string args;  // the JSON array as the page sent it
};

// nullopt for anything that is not such an object: the connection that sent
// it is then closed.
std::optional<PageCall> parseCall(std::string_view text);

// The page's arguments converted as declared, or the text the page's promise
// is rejected with.
base::Result<std::vector<Arg>> convertArgs(const std::string& name, const std::vector<Param>& params,
                                           std::string_view argsJson);

std::string resultMessage(std::int64_t id, const std::string& result);
std::string errorMessage(std::int64_t id, const std::string& error);
std::string evalMessage(const std::string& script);

}  // namespace webhost
