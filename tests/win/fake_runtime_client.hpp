/*
 * Lets a test drive the fake runtime through its exported functions, looked up by name in a
 * library the process has already loaded. Before that, reset does nothing, while journal, held and
 * receive need the library to be there.
 */
#pragma once

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/win/wide.hpp"

// The fake runtime's controls, found in the library of that name once the
// host has loaded it.
namespace testing_support {

struct Fake {
  const wchar_t* library;
  HMODULE module = nullptr;

  template <class F>
  F entry(const char* name) {
    // Kept only once found, so a lookup made too early is tried again on the next call. The handle
    // adds no reference to the library.
    if (module == nullptr) module = GetModuleHandleW(library);
    return module != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
  }
  void reset(HRESULT environmentAnswer = S_OK) {
    if (auto f = entry<void (*)(HRESULT)>("FakeReset")) f(environmentAnswer);
  }
  std::vector<std::string> journal() {
    auto f = entry<int (*)(char*, int)>("FakeJournal");
    // The first call only asks for the length. FakeJournal copies when the buffer has room for the
    // ending zero too, hence the extra byte, which pop_back drops again.
    std::string text(static_cast<std::size_t>(f(nullptr, 0)) + 1, '\0');
    f(text.data(), static_cast<int>(text.size()));
    text.pop_back();
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // "object slot" of each call, without what it was given.
  std::vector<std::string> slots() {
    std::vector<std::string> out;
    for (const auto& line : journal()) {
      auto second = line.find(' ', line.find(' ') + 1);
      out.push_back(line.substr(0, second));
    }
    return out;
  }
  std::vector<std::string> lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : journal())
      if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
  }
  int held() { return entry<int (*)()>("FakeHeld")(); }
  HRESULT receive(const std::string& source, const std::string& json) {
    return entry<HRESULT (*)(LPCWSTR, LPCWSTR)>("FakeReceive")(platform::win::widen(source).c_str(),
                                                               platform::win::widen(json).c_str());
  }
};

}  // namespace testing_support
