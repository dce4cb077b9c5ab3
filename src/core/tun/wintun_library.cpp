#include "core/tun/wintun_library.hpp"

#include <cstdio>

namespace core::tun {

namespace {

std::uint32_t readU32le(ByteView in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8 |
         static_cast<std::uint32_t>(in[at + 2]) << 16 | static_cast<std::uint32_t>(in[at + 3]) << 24;
}

}  // namespace

std::optional<std::uint16_t> peMachine(ByteView head) {
  // The DOS header starts "MZ" and holds the PE header's offset at 0x3C; the
  // PE header starts "PE\0\0" followed by the machine type.
  constexpr std::size_t kPeOffsetAt = 0x3C;
  if (head.size() < kPeOffsetAt + 4 || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
  const std::uint32_t pe = readU32le(head, kPeOffsetAt);
  if (pe > head.size() || head.size() - pe < 6) return std::nullopt;
  if (head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 || head[pe + 3] != 0) return std::nullopt;
  return static_cast<std::uint16_t>(head[pe + 4] | head[pe + 5] << 8);
}

std::string machineName(std::uint16_t machine) {
  switch (machine) {
    case kMachineX86: return "x86";
    case kMachineArm: return "ARM";
    case kMachineX64: return "x64";
    case kMachineArm64: return "ARM64";
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", machine);
  return text;
}

std::string missingLibraryText(std::string_view path) {
  return "не найден файл " + std::string(path) + ": он должен лежать рядом с программой";
}

std::string wrongMachineText(std::string_view path, std::uint16_t library, std::uint16_t program) {
  return "файл " + std::string(path) + " собран для " + machineName(library) + ", а программа — для " +
         machineName(program) + ": нужен wintun.dll для " + machineName(program);
}

std::string missingExportText(std::string_view path, std::string_view function) {
  return "в файле " + std::string(path) + " нет функции " + std::string(function);
}

}  // namespace core::tun
