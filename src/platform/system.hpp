#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// Small system facilities that differ between Windows and Linux only in the call.
namespace platform {

struct LocalTime {
  int month, day, hour, minute, second;
  // Last, so that the logs' times without a year are written {month, day, ...}.
  int year;
};

// The wall clock in the computer's time zone; the only place that reads it.
LocalTime localNow();

// Time since the computer started, sleep included.
std::chrono::milliseconds uptime();

// The variable's value in UTF-8; nullopt when unset.
std::optional<std::string> getEnv(const char* name);

// Where the service keeps its data when ProgramData is not set.
std::string defaultProgramData();

// Appends in one write, so that lines of two processes sharing a file never mix.
bool appendFile(const std::filesystem::path& path, std::string_view data);

// Process set-up before any thread starts: UTF-8 console output on Windows;
// on Linux the stop signals are held for the service host to wait for, and broken
// connections must not kill the process.
void prepareProcess();

// The full path of the running program.
base::Result<std::string> selfPath();

// The command line in UTF-8, program name first.
std::vector<std::string> commandLine(int argc, char** argv);

// Runs `fn` on a thread of its own the first time the process is asked to
// stop (SIGTERM or SIGINT on Linux, Ctrl+C or closing the console on
// Windows); asked again, the process ends at once. On Linux it needs
// prepareProcess() first, which holds the signals for it.
void onStopSignal(std::function<void()> fn);

// Blocks until the process is killed; used by the console debug mode, which
// runs no shutdown steps.
[[noreturn]] void waitUntilKilled();

}  // namespace platform
