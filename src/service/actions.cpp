#include "service/actions.hpp"

#include "base/text.hpp"

namespace service {

ParsedAction parseAction(const std::vector<std::string>& args) {
  if (args.size() < 2) return {Action::Run, ""};
  std::string word = text::toLower(args[1]);
  if (word == "run") return {Action::Run, word};
  if (word == "debug") return {Action::Debug, word};
  if (word == "install") return {Action::Install, word};
  if (word == "uninstall") return {Action::Uninstall, word};
  return {Action::Unknown, word};
}

std::string unknownActionMessage(const std::string& word) { return "неизвестная команда " + text::quote(word) + "\n"; }

}  // namespace service
