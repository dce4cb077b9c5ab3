#pragma once

#include <string>
#include <vector>

// The hosts' side inside the page: the first start-up script of every
// document, which turns the bound names into page functions over the host's
// carrier.
namespace webhost {

// The WebSocket path, the fragment member that carries the run's key, and the
// close code that tells a page another tab took its place.
inline constexpr const char* kSocketPath = "/socket";
inline constexpr const char* kKeyName = "k";
inline constexpr int kTakenOver = 4001;

// Defines each bound name as a page function returning a promise, carried
// over the WebSocket that the script opens with the key from the address's
// fragment.
std::string shimScript(const std::vector<std::string>& names);

// The embedded browser's counterpart over its web messages: the first
// start-up script, then one script per bound name.
std::string webMessageShimScript();
std::string webMessageBindingScript(const std::string& name);

}  // namespace webhost
