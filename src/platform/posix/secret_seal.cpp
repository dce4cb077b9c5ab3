// The Linux stand-in for the user's data protection. Windows keeps a secret
// key per user, reachable by that user's sign-in only, and seals data under
// it; here the key is 32 random bytes in a file of the user's own
// ($XDG_DATA_HOME/VeltoVPN/user.key, else ~/.local/share/VeltoVPN/user.key;
// file 0600, folder 0700), and data is sealed with AES-256-GCM under it:
// a random 12-byte nonce, then the ciphertext, then the 16-byte tag. A sealed
// blob copied to another account or computer meets another key and fails to
// open, as on Windows. The key lives apart from the data folders on purpose,
// so that copying a profile folder does not copy the key with it.
#include "platform/secret_seal.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "base/text.hpp"
#include "platform/posix/socket_conn.hpp"
#include "platform/system.hpp"
#include "platform/user_files.hpp"

namespace platform {
namespace {

using posix::sysError;
using Key = std::array<unsigned char, 32>;

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
constexpr const char* kFailed = "защита данных";

base::Result<std::filesystem::path> keyPath() {
  std::filesystem::path root;
  auto xdg = getEnv("XDG_DATA_HOME");
  auto home = getEnv("HOME");
  if (xdg && !xdg->empty() && xdg->front() == '/')
    root = *xdg;
  else if (home && !home->empty())
    root = std::filesystem::path(*home) / ".local" / "share";
  else
    return base::Error("не найдена домашняя папка пользователя");
  return root / "VeltoVPN" / "user.key";
}

// A key that anyone but the user could have read or swapped protects nothing:
// such a file is refused rather than used.
base::Result<Key> readKey(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return sysError("ключ пользователя " + path.string());
  Key key{};
  struct stat st {};
  bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
              st.st_size == static_cast<off_t>(key.size()) &&
              ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  ::close(fd);
  if (!fits) return base::Error("ключ пользователя " + path.string() + ": повреждён или доступен другим");
  return key;
}

// Made once; two programs making it at the same moment agree on one key,
// because the file appears under its name whole (link refuses to replace).
base::Result<Key> readOrMakeKey(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return readKey(path);
  if (auto err = makeUserFolder(path.parent_path())) return *err;
  Key key{};
  std::array<unsigned char, 8> tag{};
  if (RAND_bytes(key.data(), key.size()) != 1 || RAND_bytes(tag.data(), tag.size()) != 1)
    return base::Error("нет случайных чисел для ключа");
  auto tmp = path;
  tmp += ".";
  tmp += text::hex(tag);
  tmp += ".tmp";
  if (auto err = writeNewUserFile(tmp, std::string_view(reinterpret_cast<const char*>(key.data()), key.size())))
    return *err;
  int linked = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && err != EEXIST) return sysError("ключ пользователя " + path.string(), err);
  return readKey(path);
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

}  // namespace

base::Result<std::string> sealForUser(std::string_view data) {
  auto path = keyPath();
  if (!path) return path.error().wrap(kFailed);
  auto key = readOrMakeKey(*path);
  if (!key) return key.error().wrap(kFailed);
  std::string out(kNonce + data.size() + kTag, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && RAND_bytes(bytes, kNonce) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), bytes) == 1 &&
            EVP_EncryptUpdate(ctx.get(), bytes + kNonce, &len, reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<int>(data.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), bytes + kNonce + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, bytes + kNonce + data.size()) == 1;
  if (!ok) return base::Error(std::string(kFailed) + ": шифрование не удалось");
  return out;
}

base::Result<std::string> openForUser(std::string_view sealed) {
  if (sealed.size() < kNonce + kTag) return base::Error(std::string(kFailed) + ": данные повреждены");
  auto path = keyPath();
  if (!path) return path.error().wrap(kFailed);
  auto key = readKey(*path);
  if (!key) return key.error().wrap(kFailed);
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  std::size_t size = sealed.size() - kNonce - kTag;
  std::string out(size, '\0');
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), bytes) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, bytes + kNonce,
                              static_cast<int>(size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag,
                                const_cast<unsigned char*>(bytes + kNonce + size)) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  if (!ok) return base::Error(std::string(kFailed) + ": данные запечатаны не для этого пользователя или повреждены");
  return out;
}

}  // namespace platform
