#pragma once

#include <string>

// Where the program finds the vendor. Both are settings of the build, and the
// environment may point them elsewhere (a test's stand-in on loopback, a
// staging backend): an origin such as "https://127.0.0.1:8443".
namespace api {

// The backend: VELTOVPN_API_ORIGIN when set and not empty, else the build's.
std::string apiOrigin();

// The web site (invitations, the account's cabinet, downloads):
// VELTOVPN_SITE_ORIGIN when set and not empty, else the build's.
std::string siteOrigin();

}  // namespace api
