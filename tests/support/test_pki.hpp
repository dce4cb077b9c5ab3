#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace testing_support {

// The name (besides 127.0.0.1) that the test server certificate is made for.
inline constexpr std::string_view kTestServerName = "vless.test";

// A certificate authority made for one test run and a server certificate it
// signed, as PEM files. Nothing outside the test trusts the authority: a test
// hands `caCert` to the program under test through SSL_CERT_FILE.
struct TestPki {
  std::filesystem::path caCert;
  std::filesystem::path caKey;
  std::filesystem::path serverCert;
  std::filesystem::path serverKey;
};

// Creates the authority and the server certificate (for kTestServerName and
// 127.0.0.1, valid from now on for two days) in `dir` with the openssl program.
// Each call makes a new authority, so a second one in another folder stands
// for an issuer the program does not know.
base::Result<TestPki> makeTestPki(const std::filesystem::path& dir);

// The authority the whole test program trusts: made once, in a folder that
// lasts as long as the program, and named in SSL_CERT_FILE, which OpenSSL
// reads when a context loads its default paths; so it is called before the
// first core exists, and the variable never changes afterwards.
const base::Result<TestPki>& trustedTestPki();

}  // namespace testing_support
