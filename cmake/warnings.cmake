# Warnings are errors in the project's own code; third-party code is built
# without this function.
function(velto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  # GCC 12 reports -Wrestrict inside its own std::string at -O3 (a known false
  # positive of that release).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
    # In a unity build every source file is included by the batch's file, so
    # GCC takes the types of its anonymous namespace (and the coroutine frames
    # that hold them) for a header's, which is what this warning is about.
    if(CMAKE_UNITY_BUILD)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    # Sanitizer instrumentation makes GCC 12 see uninitialised reads inside
    # its own <regex> and <functional> that are not there, and take every
    # coroutine frame, which Asio allocates and frees through its own
    # recycling pair, for a mismatched new and delete.
    if(VELTOVPN_SANITIZE)
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-mismatched-new-delete)
    endif()
    # Asio's handler recycling uses std::atomic_thread_fence, which GCC
    # reports under ThreadSanitizer; the fence is only an ordering hint there.
    if(VELTOVPN_SANITIZE MATCHES "thread")
      target_compile_options(${target} PRIVATE -Wno-tsan)
    endif()
  endif()
endfunction()
