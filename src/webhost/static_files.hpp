#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the page server answers to one plain HTTP request, decided apart from
// the sockets.
namespace webhost {

struct StaticAnswer {
  int status = 200;
  std::string contentType;
  std::string body;  // also for HEAD, whose length the headers announce
};

// The path of a request target, without its query (or a fragment, which a
// browser never sends).
std::string_view requestPath(std::string_view target);

// GET and HEAD of "/" (index.html) or of an embedded file's path; every other
// target is 404, every other method 405. HTML documents get `scripts` at the
// start of their head.
StaticAnswer staticAnswer(std::string_view method, std::string_view target, const std::vector<std::string>& scripts);

// The document with the scripts as the first elements of its head (of the
// document itself when it has none), each run by an indirect eval of a string
// literal: script text can then never end the script element or open an HTML
// comment, whatever it holds, and still runs in the global scope.
std::string injectScripts(std::string_view html, const std::vector<std::string>& scripts);

}  // namespace webhost
