set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VELTOVPN_ZIG_TARGET x86_64-windows-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/zig-windows.cmake")

# The x64 programs run here under Wine, so ctest can run their tests.
find_program(VELTOVPN_WINE wine)
if(VELTOVPN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../tools/wine-run")
endif()
