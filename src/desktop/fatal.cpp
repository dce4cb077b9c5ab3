/*
 * Passes the text of a startup failure to the platform's error display under one fixed title.
 */
#include "desktop/fatal.hpp"

#include "platform/message_box.hpp"

namespace desktop {

void fatal(std::string_view text) { platform::showError("Velto VPN", text); }

}  // namespace desktop
