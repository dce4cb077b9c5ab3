#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webhost/page_messages.hpp"

// The embedded browser carries the page's calls as web messages (the JSON of
// the object the page posted) instead of over a WebSocket; the calls and
// answers are the same page messages.
namespace webhost {

// "scheme://host:port" of an address, or empty text when it has none.
std::string originOf(std::string_view url);

// The call a web message carries, when it came from a document of the page
// this program navigated to (`pageOrigin`), is no larger than a socket
// message may be, and is a well-formed call; nullopt for anything else, which
// the host drops unanswered.
std::optional<PageCall> acceptWebMessage(std::string_view source, std::string_view pageOrigin, std::string_view json);

}  // namespace webhost
