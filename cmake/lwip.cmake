# lwIP, compiled with the core's own options (src/core/tun/lwip/lwipopts.h):
# its structures depend on the options, so Debian's liblwip0 (built with
# Debian's) cannot be used. The sources come from Debian's source package,
# unpacked once per machine outside the tree by tools/lwip-source/fetch; the
# same sources build for Linux and, with zig, for Windows.
if(DEFINED ENV{XDG_CACHE_HOME})
  set(_lwip_cache "$ENV{XDG_CACHE_HOME}")
else()
  set(_lwip_cache "$ENV{HOME}/.cache")
endif()
set(VELTOVPN_LWIP_SOURCE "${_lwip_cache}/veltovpn/lwip/source" CACHE PATH "lwIP's unpacked source package")
if(NOT EXISTS "${VELTOVPN_LWIP_SOURCE}/src/Filelists.cmake")
  message(FATAL_ERROR "lwIP's sources are missing from \"${VELTOVPN_LWIP_SOURCE}\" (VELTOVPN_LWIP_SOURCE). "
                      "Fetch them with: tools/lwip-source/fetch")
endif()

set(LWIP_DIR "${VELTOVPN_LWIP_SOURCE}")
include("${LWIP_DIR}/src/Filelists.cmake")

# sys_now, lwIP's clock, comes from the netstack (src/core/tun/netstack.cpp),
# which runs lwIP's timers on the core's clock.
add_library(velto_lwip STATIC ${lwipcore_SRCS} ${lwipcore4_SRCS} ${lwipcore6_SRCS})
# Our options first, so lwIP's headers find our lwipopts.h and arch/cc.h.
target_include_directories(velto_lwip SYSTEM PUBLIC "${VELTOVPN_SRC}/core/tun/lwip" "${LWIP_DIR}/src/include")
