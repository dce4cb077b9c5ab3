#pragma once

#include <optional>
#include <string_view>

// The page's files as the program carries them: index.html, app.js,
// style.css and i18n/, compiled in from ui/assets.
namespace ui_assets {

struct Asset {
  std::string_view body;
  std::string_view contentType;
};

// The file at `path` relative to the asset folder ("index.html",
// "i18n/de.json"). Only names of files that were compiled in match, so no
// path can reach anything else.
std::optional<Asset> find(std::string_view path);

// The content type a browser needs for a file name, by its extension.
std::string_view contentType(std::string_view path);

}  // namespace ui_assets
