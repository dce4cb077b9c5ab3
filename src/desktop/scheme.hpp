#pragma once

namespace desktop {

// Hands "veltovpn://" addresses to this program for the current user. Done at
// every start of a first copy, so that it follows the program when it moves;
// quiet when it cannot be done.
void registerScheme();

}  // namespace desktop
