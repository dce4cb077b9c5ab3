#include "platform/new_file.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "platform/win/wide.hpp"

namespace platform {
namespace {

using win::Handle;

// Protected lists, nothing inherited. Files: full access for SYSTEM and
// Administrators, reading for users where shared. The folder: the same for
// itself and, inherited, for whatever is made in it.
constexpr const wchar_t* kPrivateFile = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
constexpr const wchar_t* kSharedFile = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)";
constexpr const wchar_t* kFolder = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using Descriptor = std::unique_ptr<void, LocalFreer>;

Descriptor descriptor(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return nullptr;
  return Descriptor(sd);
}

// LocalSystem holds these rights; they let it take over a folder whose
// planter shut everybody else out.
void enableOwnershipPrivileges() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  Handle owned(token);
  for (const wchar_t* name : {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME}) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid))
      AdjustTokenPrivileges(owned.get(), FALSE, &tp, 0, nullptr, nullptr);
  }
}

// The owner of a file is SYSTEM, Administrators or this process's own user.
bool ownedByUs(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return false;
  Descriptor freed(sd);
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  Handle owned(token);
  alignas(TOKEN_USER) unsigned char buf[256];
  DWORD n = 0;
  if (!GetTokenInformation(token, TokenUser, buf, sizeof buf, &n)) return false;
  return EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buf)->User.Sid) != FALSE;
}

// Nothing but the service makes links or gives its files a second name, and
// nobody else owns anything in its folder.
void removeIfPlanted(const std::wstring& path, DWORD attributes) {
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool planted = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!planted && !folder) {
    Handle f(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    planted =
        f.valid() && GetFileInformationByHandle(f.get(), &info) && (info.nNumberOfLinks > 1 || !ownedByUs(f.get()));
  }
  if (!planted) return;
  // Removing a link removes the link, never what it points at.
  if (folder) {
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

}  // namespace

NewFile writeNewFile(const std::filesystem::path& path, std::string_view data, FileAccess access) {
  Descriptor sd = descriptor(access == FileAccess::Private ? kPrivateFile : kSharedFile);
  if (!sd) return NewFile::Failed;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  // CREATE_NEW never opens what is there; with FILE_FLAG_OPEN_REPARSE_POINT a
  // link in the name's place counts as there instead of being followed.
  Handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.valid()) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? NewFile::Exists : NewFile::Failed;
  }
  bool ok = true;
  while (ok && !data.empty()) {
    DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    ok = WriteFile(f.get(), data.data(), chunk, &written, nullptr) && written > 0;
    data.remove_prefix(written);
  }
  ok = ok && FlushFileBuffers(f.get());
  f.reset();
  if (ok) return NewFile::Written;
  DeleteFileW(path.c_str());
  return NewFile::Failed;
}

base::MaybeError secureDataFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  const std::wstring path = folder.wstring();
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
    bool removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed) return win::lastError("не убрал " + folder.string());
  }
  Descriptor sd = descriptor(kFolder);
  if (!sd) return win::lastError("дескриптор доступа");
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  if (!CreateDirectoryW(path.c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS)
    return win::lastError("не создал " + folder.string());

  enableOwnershipPrivileges();
  Handle dir(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!dir.valid() || !GetFileInformationByHandle(dir.get(), &info)) return win::lastError(folder.string());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return base::Error(folder.string() + ": на месте папки чужая ссылка");
  alignas(SID) unsigned char owner[SECURITY_MAX_SID_SIZE];
  DWORD ownerSize = sizeof owner;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, owner, &ownerSize) ||
      !GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted))
    return win::lastError("дескриптор доступа");
  // A planter owns the folder and could rewrite its list again: the owner
  // goes to Administrators first. Should that be refused, the list alone
  // still shuts the planter out of everything but reading.
  DWORD r =
      SetSecurityInfo(dir.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      owner, nullptr, dacl, nullptr);
  if (r != ERROR_SUCCESS)
    r = SetSecurityInfo(dir.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, dacl, nullptr);
  if (r != ERROR_SUCCESS) return win::codeError("доступ к " + folder.string(), r);

  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") removeIfPlanted(path + L"\\" + name, found.dwFileAttributes);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return std::nullopt;
}

}  // namespace platform
