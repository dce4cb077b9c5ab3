#include "platform/user_files.hpp"

#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <sddl.h>
#include <shlobj.h>

#include <vector>

#include "platform/win/wide.hpp"

namespace platform {
namespace {

// A protected access list granting the current user full access and nobody
// else anything; `inherit` passes it on to what a folder will hold.
class OwnerOnly {
 public:
  explicit OwnerOnly(bool inherit) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    win::Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    wchar_t* sid = nullptr;
    if (size == 0 || !GetTokenInformation(token, TokenUser, buf.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid))
      return;
    std::wstring sddl = std::wstring(L"D:P(A;") + (inherit ? L"OICI" : L"") + L";FA;;;" + sid + L")";
    LocalFree(sid);
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  ~OwnerOnly() {
    if (sd_ != nullptr) LocalFree(sd_);
  }

  SECURITY_ATTRIBUTES* attributes() {
    if (sd_ == nullptr) return nullptr;
    sa_ = {sizeof sa_, sd_, FALSE};
    return &sa_;
  }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES sa_{};
};

}  // namespace

base::Result<std::string> defaultUserConfigRoot() {
  wchar_t* path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
  std::string out = SUCCEEDED(hr) && path != nullptr ? win::narrow(path) : std::string();
  CoTaskMemFree(path);
  if (out.empty()) return win::codeError("папка данных пользователя", static_cast<DWORD>(hr));
  return out;
}

base::MaybeError makeUserFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  OwnerOnly access(true);
  auto* sa = access.attributes();
  if (sa == nullptr) return win::lastError("права папки " + win::narrow(dir.wstring()));
  if (CreateDirectoryW(dir.c_str(), sa)) return std::nullopt;
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS && std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return win::codeError("папка " + win::narrow(dir.wstring()), code);
}

base::MaybeError writeNewUserFile(const std::filesystem::path& path, std::string_view data) {
  std::string name = win::narrow(path.wstring());
  OwnerOnly access(false);
  auto* sa = access.attributes();
  if (sa == nullptr) return win::lastError("права файла " + name);
  base::MaybeError err;
  {
    win::Handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) return win::lastError("создание " + name);
    DWORD written = 0;
    if (!WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
        written != data.size() || !FlushFileBuffers(f.get()))
      err = win::lastError("запись " + name);
  }
  if (err) DeleteFileW(path.c_str());
  return err;
}

base::MaybeError replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return std::nullopt;
  return win::lastError("замена " + win::narrow(to.wstring()));
}

}  // namespace platform
