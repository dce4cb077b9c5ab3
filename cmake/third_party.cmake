# Header-only libraries from Debian. Native builds find them in /usr/include;
# the Windows builds see only a folder of links to exactly these libraries.
if(CMAKE_CROSSCOMPILING)
  set(_hdr "${CMAKE_BINARY_DIR}/third_party_include")
  file(MAKE_DIRECTORY "${_hdr}")
  foreach(lib nlohmann boost)
    if(NOT EXISTS "${_hdr}/${lib}")
      file(CREATE_LINK "/usr/include/${lib}" "${_hdr}/${lib}" SYMBOLIC)
    endif()
  endforeach()
  add_library(third_party_headers INTERFACE)
  target_include_directories(third_party_headers SYSTEM INTERFACE "${_hdr}")
else()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(third_party_headers INTERFACE)
  target_link_libraries(third_party_headers INTERFACE nlohmann_json::nlohmann_json)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/openssl.cmake")

if(VELTOVPN_TESTS)
  # GoogleTest from Debian's source package, built with each toolchain.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
