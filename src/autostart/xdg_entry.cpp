/*
 * Keeps the desktop file that makes a session start the program at login. Writing and removing
 * both take their path from entryPath, so they act on the same file.
 */
#include "autostart/xdg_entry.hpp"

#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "common/files.hpp"
#include "platform/user_files.hpp"

namespace autostart {
namespace {

// The XDG autostart folder: the session starts every entry found there.
base::Result<std::filesystem::path> entryPath() {
  auto root = platform::defaultUserConfigRoot();
  if (!root) return root.error();
  return text::pathFromUtf8(*root) / "autostart" / "veltovpn.desktop";
}

}  // namespace

base::MaybeError writeXdgEntry(const std::string& text) {
  auto path = entryPath();
  if (!path) return path.error().wrap("файл автозапуска не записан");
  // The autostart folder may not exist yet, so it is made before the file is written into it.
  if (auto err = platform::makeUserFolder(path->parent_path())) return err->wrap("файл автозапуска не записан");
  if (!files::replaceWhole(*path, text, platform::FileAccess::Private))
    return base::Error("файл автозапуска не записан: " + text::pathToUtf8(*path));
  return std::nullopt;
}

base::MaybeError removeXdgEntry() {
  auto path = entryPath();
  if (!path) return path.error().wrap("файл автозапуска не удалён");
  std::error_code ec;
  // Removing a missing file leaves ec clear, so switching off twice succeeds; only a real failure
  // is reported.
  std::filesystem::remove(*path, ec);
  if (ec) return base::Error("файл автозапуска не удалён: " + ec.message());
  return std::nullopt;
}

}  // namespace autostart
