#include "support/test_pki.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {
namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

// Runs openssl with `args`; its complaints go to a file in `dir` and come back
// as the error text.
base::MaybeError openssl(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  auto errors = dir / "openssl.err";
  ChildProcess child(kOpenssl, args, {}, errors);
  auto code = child.waitExit();
  if (code == 0) return std::nullopt;
  std::string text = "openssl " + args.front() + " failed";
  if (code) text += " with code " + std::to_string(*code);
  return base::Error(text + ": " + files::readAll(errors).value_or(""));
}

}  // namespace

base::Result<TestPki> makeTestPki(const std::filesystem::path& dir) {
  TestPki pki{dir / "ca.crt", dir / "ca.key", dir / "server.crt", dir / "server.key"};
  auto request = dir / "server.csr";
  auto extensions = dir / "server.ext";
  if (!files::replaceWhole(extensions,
                           "basicConstraints = critical, CA:FALSE\n"
                           "keyUsage = critical, digitalSignature\n"
                           "extendedKeyUsage = serverAuth\n"
                           "subjectAltName = DNS:" +
                               std::string(kTestServerName) + ", IP:127.0.0.1\n")) {
    return base::Error("cannot write " + extensions.string());
  }
  // The folder's name in the authority's name keeps two authorities of one run apart.
  std::string caSubject = "/CN=Velto Test CA " + dir.filename().string();
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};

  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), ecKey.begin(), ecKey.end());
  ca.insert(ca.end(), {"-keyout", pki.caKey.string(), "-out", pki.caCert.string(), "-subj", caSubject, "-days", "2",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  if (auto err = openssl(dir, ca)) return *err;

  std::vector<std::string> csr = {"req", "-new"};
  csr.insert(csr.end(), ecKey.begin(), ecKey.end());
  csr.insert(csr.end(), {"-keyout", pki.serverKey.string(), "-out", request.string(), "-subj",
                         "/CN=" + std::string(kTestServerName)});
  if (auto err = openssl(dir, csr)) return *err;

  if (auto err = openssl(
          dir, {"x509", "-req", "-in", request.string(), "-CA", pki.caCert.string(), "-CAkey", pki.caKey.string(),
                "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out", pki.serverCert.string()})) {
    return *err;
  }
  return pki;
}

const base::Result<TestPki>& trustedTestPki() {
  static TempDir dir;
  static const base::Result<TestPki> pki = [] {
    auto made = makeTestPki(dir.path());
    if (made) ::setenv("SSL_CERT_FILE", made->caCert.c_str(), 1);
    return made;
  }();
  return pki;
}

}  // namespace testing_support
