#include "platform/private_file.hpp"

#include <windows.h>
#include <sddl.h>

#include "platform/win/wide.hpp"

namespace platform {
namespace {
// Protected list: full file access for SYSTEM and Administrators, nobody else.
constexpr const wchar_t* kAdminsOnly = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
}  // namespace

bool writePrivateFile(const std::filesystem::path& path, std::string_view data) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminsOnly, SDDL_REVISION_1, &sd, nullptr)) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  auto tmp = path;
  tmp += L".tmp";
  bool ok = false;
  {
    win::Handle f(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (f.valid()) {
      DWORD written = 0;
      ok = WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
           written == data.size() && FlushFileBuffers(f.get());
    }
  }
  LocalFree(sd);
  if (ok && MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(tmp.c_str());
  return false;
}

}  // namespace platform
