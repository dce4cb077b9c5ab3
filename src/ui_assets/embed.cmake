# Writes OUTPUT: every file of FILES (paths relative to ASSETS) as a byte
# array, and the table that assets.cpp looks them up in.
set(_arrays "")
set(_table "")
set(_n 0)
foreach(_file IN LISTS FILES)
  file(READ "${ASSETS}/${_file}" _hex HEX)
  file(SIZE "${ASSETS}/${_file}" _size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" _bytes "${_bytes}")
  # An empty file still needs one element; its size says it has none.
  if(_size EQUAL 0)
    set(_bytes "0")
  endif()
  string(APPEND _arrays "const unsigned char kFile${_n}[] = {\n${_bytes}};\n")
  string(APPEND _table "    {\"${_file}\", {reinterpret_cast<const char*>(kFile${_n}), ${_size}}},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from ui/assets by src/ui_assets/embed.cmake; do not edit.
#include \"ui_assets/embedded.hpp\"

namespace ui_assets {
namespace {
${_arrays}
const EmbeddedFile kFiles[] = {
${_table}};
}  // namespace

std::span<const EmbeddedFile> embeddedFiles() { return kFiles; }

}  // namespace ui_assets
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
