#include "platform/secret_seal.hpp"

#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <wincrypt.h>

#include "platform/win/wide.hpp"

namespace platform {
namespace {

// No description, no extra entropy, no prompt, flags 0: sealed for the
// current user, openable by that user on this computer only.
template <class Call>
base::Result<std::string> transform(std::string_view data, Call call, const char* name) {
  DATA_BLOB in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB out{};
  if (!call(&in, &out)) return win::lastError(name).wrap("защита данных");
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return result;
}

}  // namespace

base::Result<std::string> sealForUser(std::string_view data) {
  return transform(
      data,
      [](DATA_BLOB* in, DATA_BLOB* out) { return CryptProtectData(in, nullptr, nullptr, nullptr, nullptr, 0, out); },
      "CryptProtectData");
}

base::Result<std::string> openForUser(std::string_view sealed) {
  return transform(
      sealed,
      [](DATA_BLOB* in, DATA_BLOB* out) { return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, 0, out); },
      "CryptUnprotectData");
}

}  // namespace platform
