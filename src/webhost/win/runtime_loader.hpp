#pragma once

#include <windows.h>

#include <string>

#include "base/error.hpp"
#include "webhost/win/webview2_abi.hpp"

// Finds and loads the browser runtime without the SDK's loader library: the
// reads and loads behind webhost/runtime_search.hpp's decision.
namespace webhost::win {

class Runtime {
 public:
  Runtime(HMODULE module, std::string library, wv2::CreateInternal internal, wv2::CreateWithOptions withOptions)
      : module_(module), library_(std::move(library)), internal_(internal), withOptions_(withOptions) {}
  Runtime(Runtime&& o) noexcept;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  Runtime& operator=(Runtime&&) = delete;
  // Frees the library once it says none of its objects are still in use.
  ~Runtime();

  const std::string& library() const { return library_; }

  // Starts creating an environment; the handler is called later from the
  // thread's message loop.
  HRESULT createEnvironment(const std::wstring& userDataFolder,
                            wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

 private:
  HMODULE module_;
  std::string library_;
  wv2::CreateInternal internal_;
  wv2::CreateWithOptions withOptions_;
};

// The first candidate that loads and has its entry point.
base::Result<Runtime> loadRuntime();

}  // namespace webhost::win
