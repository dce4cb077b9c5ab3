#pragma once

#include <span>
#include <string_view>

// The table the build generates from ui/assets (embed.cmake).
namespace ui_assets {

struct EmbeddedFile {
  std::string_view path;  // relative to ui/assets, with '/' between folders
  std::string_view body;
};

// Sorted by path.
std::span<const EmbeddedFile> embeddedFiles();

}  // namespace ui_assets
