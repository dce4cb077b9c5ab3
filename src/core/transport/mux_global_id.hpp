#pragma once

#include "core/net/datagrams.hpp"
#include "core/transport/mux_frame.hpp"

namespace core::mux {

// The XUDP global id of a UDP source: a keyed hash of its address and port,
// the key random for each run of the process, so that the server can keep a
// source's flow across underlying connections while nobody else can tell
// from the id which source it was.
GlobalId globalIdOf(const UdpSource& source);

}  // namespace core::mux
