#pragma once

#include <string>
#include <vector>

#include "core/inbound/http_request.hpp"

namespace core::http {

// One entry of an entry point's `accounts`.
struct Account {
  std::string user;
  std::string pass;
};

// Whether the request may pass: always without accounts; with them, its
// Proxy-Authorization field must carry one of them as Basic credentials. The
// comparison takes the same time wherever the bytes differ and whichever
// account matches, so timing tells a guesser nothing.
bool authorized(const Headers& headers, const std::vector<Account>& accounts);

}  // namespace core::http
