#include "platform/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/socket_conn.hpp"

namespace platform {
namespace {

using posix::sysError;

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Nothing but the service makes links or gives its files a second name, and
// nobody else owns anything in its folder.
bool planted(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return true;
  return !S_ISDIR(st.st_mode) && (st.st_nlink > 1 || st.st_uid != ::geteuid());
}

}  // namespace

NewFile writeNewFile(const std::filesystem::path& path, std::string_view data, FileAccess access) {
  const mode_t mode = access == FileAccess::Private ? 0600 : 0644;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno == EEXIST ? NewFile::Exists : NewFile::Failed;
  // The umask may only have taken bits away; the mode is set exactly.
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) return NewFile::Written;
  ::unlink(path.c_str());
  return NewFile::Failed;
}

base::MaybeError secureDataFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(folder.c_str()) != 0)
    return sysError("не убрал " + folder.string());
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return sysError("не создал " + folder.string());
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return sysError(folder.string());
  bool ok = ::fstat(fd, &st) == 0 && (st.st_uid == ::geteuid() || ::fchown(fd, ::geteuid(), ::getegid()) == 0) &&
            ::fchmod(fd, 0755) == 0;
  int err = errno;
  ::close(fd);
  if (!ok) return sysError(folder.string(), err);
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (::lstat(entry.path().c_str(), &st) == 0 && planted(st)) ::unlink(entry.path().c_str());
  }
  return std::nullopt;
}

}  // namespace platform
