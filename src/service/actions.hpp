#pragma once

#include <string>
#include <vector>

namespace service {

enum class Action { Run, Debug, Install, Uninstall, Unknown };

struct ParsedAction {
  Action action;
  std::string word;  // the first argument in lower case, as the messages print it
};

// The first argument after the program name picks the action, in any letter
// case; none at all means "run".
ParsedAction parseAction(const std::vector<std::string>& args);

// "неизвестная команда \"word\"\n" for standard error.
std::string unknownActionMessage(const std::string& word);

}  // namespace service
