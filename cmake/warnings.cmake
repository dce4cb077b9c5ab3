# Warnings are errors in the project's own code; third-party code is built
# without this function.
function(velto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  # GCC 12 reports -Wrestrict inside its own std::string at -O3 (a known false
  # positive of that release).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
    # Sanitizer instrumentation makes GCC 12 see uninitialised reads inside
    # its own <regex> and <functional> that are not there.
    if(VELTOVPN_SANITIZE)
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
  endif()
endfunction()
