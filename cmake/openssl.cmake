# OpenSSL 3. The Linux builds take Debian's libssl-dev. The Windows builds take
# static libraries that tools/openssl-windows/build makes from Debian's source
# package of that same version; the toolchain file names their folder in
# VELTOVPN_OPENSSL_ROOT. Their headers come from that folder alone: the Linux
# ones in /usr/include describe a different platform.
if(NOT CMAKE_CROSSCOMPILING)
  # Linked statically, as on Windows: the service then carries only the parts
  # it uses, and an idle service does not pay for loading both libraries whole.
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  find_package(OpenSSL 3 REQUIRED)
else()
  set(_ssl_lib "${VELTOVPN_OPENSSL_ROOT}/lib")
  set(_ssl_include "${VELTOVPN_OPENSSL_ROOT}/include")
  if(NOT VELTOVPN_OPENSSL_ROOT OR NOT EXISTS "${_ssl_lib}/libssl.a" OR NOT EXISTS "${_ssl_lib}/libcrypto.a"
     OR NOT EXISTS "${_ssl_include}/openssl/ssl.h")
    string(REGEX REPLACE "-.*" "" _ssl_target "${VELTOVPN_ZIG_TARGET}")
    message(FATAL_ERROR "OpenSSL for ${VELTOVPN_ZIG_TARGET} is missing from \"${VELTOVPN_OPENSSL_ROOT}\" "
                        "(VELTOVPN_OPENSSL_ROOT). Build it with: tools/openssl-windows/build ${_ssl_target}")
  endif()

  add_library(OpenSSL::Crypto STATIC IMPORTED)
  set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION "${_ssl_lib}/libcrypto.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_ssl_include}"
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;user32;advapi32;bcrypt")
  add_library(OpenSSL::SSL STATIC IMPORTED)
  set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION "${_ssl_lib}/libssl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_ssl_include}"
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
endif()
