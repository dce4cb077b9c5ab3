#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace platform {

struct ProcessResult {
  int exitCode = 0;
  // Standard output and standard error together, in the order written.
  std::string output;
};

// Starts `program` (a full path; no search, no shell) with `args`, each
// arriving as one argument, its window hidden on Windows. `input` is fed to
// its standard input, which then closes. Waits for the program to end. An
// error means that it could not be started; how it ended is in the result.
base::Result<ProcessResult> runProcess(const std::string& program, const std::vector<std::string>& args,
                                       std::string_view input = {});

// The full path of a tool that comes with the system: from the system folder
// on Windows, from /usr/sbin on Linux; never whatever PATH finds first.
base::Result<std::string> systemToolPath(std::string_view name);

// A console program's output as UTF-8: on Windows console programs write to
// a pipe in the OEM code page; elsewhere the output is taken as it is.
std::string consoleText(const std::string& bytes);

}  // namespace platform
