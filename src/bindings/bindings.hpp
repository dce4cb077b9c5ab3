#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "session/gate.hpp"
#include "webhost/host.hpp"

// How the page's functions reach the program beyond what the host offers:
// the asynchronous calling style, whose answers arrive later through
// window.__veltoDone, with the session gate deciding which answers still
// count.
namespace bindings {

// The answer of a session-bound call that an identity change overtook.
inline constexpr std::string_view kCancelled = "{\"cancelled\":true}";

// The start-up script that defines window.__veltoN, window.__veltoWait and
// window.__veltoDone; added before any asynchronous binding.
std::string prelude();

// Registers one asynchronous binding `name` backed by `fn`, which gets the
// page's arguments (without the call id) and answers the envelope text. `fn`
// runs on a thread of its own per call; `gated` ones run under the gate and
// are cancelled when the signed-in identity changes around them. Only five
// kinds of function are accepted: none; boolean; text; text, text; number.
base::MaybeError bindAsync(webhost::Host& host, session::Gate& gate, const std::string& name,
                           std::vector<webhost::Param> params, bool gated, webhost::Native fn);

// From here on no answer of a call still running reaches `host`, which may
// then be destroyed; such calls finish on their own threads and their
// answers are dropped. The program calls it when its UI loop has ended.
void stop(webhost::Host& host);

// The script that hands one answer to the page, built on the UI thread.
std::string deliveryScript(std::int64_t id, std::string_view answer);

// The start-up script that defines the page function `name` over its inner
// binding "_" + name.
std::string wrapperScript(const std::string& name);

}  // namespace bindings
