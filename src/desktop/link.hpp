#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// An invitation the browser opened as a "veltovpn://" address waits in the
// pending-link file until the page takes it: a second copy started with the
// link leaves it there and wakes the first, whose page then fetches it.
namespace desktop {

// The start of every invitation link, compared without regard to case.
inline constexpr std::string_view kLinkScheme = "veltovpn://";

// The invitation address on the web site for a "veltovpn://" link
// ("veltovpn://join/AbC" → "<site>/join/AbC"); empty for a link without a
// code; any other text trimmed and otherwise as it is.
std::string normalizeLink(std::string_view text, std::string_view siteOrigin);

// The folder: "VeltoVPN" under APPDATA, else under USERPROFILE, else under the
// system's per-user settings folder (the profile's own rule), else relative.
std::filesystem::path linkFolderFrom(const std::optional<std::string>& appData,
                                     const std::optional<std::string>& userProfile,
                                     const std::optional<std::string>& settingsRoot);
std::filesystem::path linkPath();

// Saves the link, normalised, for the user alone; every failure is quiet.
void putLink(std::string_view text, std::string_view siteOrigin);

// The saved link, trimmed, and the file gone; empty when there is none.
std::string takeLink();

}  // namespace desktop
