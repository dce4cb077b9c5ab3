# veltovpn.exe's resources: the icons drawn in icons/*.svg rendered to
# multi-size .ico files (rsvg-convert, icotool), the version and the
# manifest, compiled with LLVM's resource compiler and turned into an object
# for the target's machine (zig has no resource compiler of its own).
find_program(VELTOVPN_RSVG rsvg-convert REQUIRED)
find_program(VELTOVPN_ICOTOOL icotool REQUIRED)
find_program(VELTOVPN_LLVM_RC NAMES llvm-rc-14 llvm-rc REQUIRED)
find_program(VELTOVPN_LLVM_CVTRES NAMES llvm-cvtres-14 llvm-cvtres REQUIRED)

set(_res "${CMAKE_CURRENT_SOURCE_DIR}/res")
set(_out "${CMAKE_CURRENT_BINARY_DIR}/res")
file(MAKE_DIRECTORY "${_out}")

# The program's icon goes up to the large sizes Explorer shows; the others
# are drawn at the small-icon sizes of 100 % to 300 % scaling.
set(_large_sizes 16 20 24 32 40 48 64 256)
set(_small_sizes 16 20 24 32 40 48)
set(_icons 1-program 2-badge-on 3-badge-off 4-thumb-toggle 5-thumb-locations 6-tray-off 7-tray-on)
set(_ico_files)
foreach(_icon IN LISTS _icons)
  string(REGEX MATCH "^[0-9]+" _number "${_icon}")
  if(_number EQUAL 1)
    set(_sizes ${_large_sizes})
  else()
    set(_sizes ${_small_sizes})
  endif()
  set(_commands)
  set(_pngs)
  foreach(_size IN LISTS _sizes)
    set(_png "${_out}/${_number}-${_size}.png")
    list(APPEND _commands COMMAND "${VELTOVPN_RSVG}" -w ${_size} -h ${_size} -o "${_png}" "${_res}/icons/${_icon}.svg")
    list(APPEND _pngs "${_png}")
  endforeach()
  add_custom_command(
    OUTPUT "${_out}/${_number}.ico"
    ${_commands}
    COMMAND "${VELTOVPN_ICOTOOL}" -c -o "${_out}/${_number}.ico" ${_pngs}
    DEPENDS "${_res}/icons/${_icon}.svg"
    COMMENT "Drawing icon ${_number}"
    VERBATIM)
  list(APPEND _ico_files "${_out}/${_number}.ico")
endforeach()

set(ICON_DIR "${_out}")
set(MANIFEST "${_res}/veltovpn.manifest")
set(VERSION "${PROJECT_VERSION}")
set(VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
configure_file("${_res}/veltovpn.rc.in" "${_out}/veltovpn.rc" @ONLY)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
  set(_machine arm64)
else()
  set(_machine x64)
endif()
# llvm-rc and llvm-cvtres read any argument beginning with a slash as an
# option even on Linux ("/check/..." is "/C heck/..."), so the input paths
# come after "--".
add_custom_command(
  OUTPUT "${_out}/veltovpn_res.obj"
  COMMAND "${VELTOVPN_LLVM_RC}" /nologo /FO "${_out}/veltovpn.res" -- "${_out}/veltovpn.rc"
  COMMAND "${VELTOVPN_LLVM_CVTRES}" /machine:${_machine} "/out:${_out}/veltovpn_res.obj" -- "${_out}/veltovpn.res"
  DEPENDS "${_out}/veltovpn.rc" "${MANIFEST}" ${_ico_files}
  COMMENT "Compiling veltovpn.exe's resources for ${_machine}"
  VERBATIM)
set(VELTOVPN_DESKTOP_RESOURCES "${_out}/veltovpn_res.obj")
