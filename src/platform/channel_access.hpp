#pragma once

#include <cstdint>
#include <string>

// Who may talk to the service over the control channel. Kept apart from the
// backends so that the rules are plain code with tests of their own.
namespace platform {

// Rights granted to interactive users on the pipe: read and write data,
// attributes and extended attributes, read the security descriptor,
// synchronise. Deliberately without FILE_CREATE_PIPE_INSTANCE, so that no user
// process can open a rogue instance under the service's pipe name.
std::uint32_t interactiveUserPipeRights();

// The pipe's security descriptor in SDDL: protected list, SYSTEM and
// Administrators with all rights, interactive users with the rights above.
std::string pipeSecurityDescriptor();

// Unix socket peers: root, and regular login accounts (the range Debian's
// login.defs gives to people, 1000 up to 59999). System and service accounts,
// nobody and dynamic users are turned away.
bool unixPeerAllowed(std::uint32_t uid);

}  // namespace platform
