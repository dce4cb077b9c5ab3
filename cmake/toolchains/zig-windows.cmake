# Shared part of the Windows toolchains: zig as C and C++ compiler, archiver
# and ranlib, through the wrapper links in bin/ whose names carry the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

set(_zig_bin "${CMAKE_CURRENT_LIST_DIR}/bin/${VELTOVPN_ZIG_TARGET}")
set(CMAKE_C_COMPILER "${_zig_bin}-cc")
set(CMAKE_CXX_COMPILER "${_zig_bin}-c++")
set(CMAKE_AR "${_zig_bin}-ar" CACHE FILEPATH "archiver")
set(CMAKE_RANLIB "${_zig_bin}-ranlib" CACHE FILEPATH "ranlib")

# Header-only libraries come from a folder of links made by the build, never
# from /usr/include as a whole, where Linux headers would shadow Windows ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# OpenSSL for this target, where tools/openssl-windows/build leaves it in the
# user's cache.
if(NOT DEFINED CACHE{VELTOVPN_OPENSSL_ROOT})
  set(_user_cache "$ENV{XDG_CACHE_HOME}")
  if(_user_cache STREQUAL "")
    set(_user_cache "$ENV{HOME}/.cache")
  endif()
  string(REGEX REPLACE "-.*" "" _ssl_arch "${VELTOVPN_ZIG_TARGET}")
  set(VELTOVPN_OPENSSL_ROOT "${_user_cache}/veltovpn/openssl/${_ssl_arch}"
      CACHE PATH "OpenSSL for the Windows target (include/ and lib/)")
endif()
