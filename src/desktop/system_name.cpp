/*
 * Collects the raw version facts of the platform and leaves their wording, including the case of
 * no facts, to the bridge's describe functions.
 */
#include "desktop/system_name.hpp"

#include "bridge/system_description.hpp"
#include "common/files.hpp"
#include "platform/machine_identity.hpp"

namespace desktop {

#ifdef _WIN32
std::string systemName() {
  auto values = platform::windowsVersionValues();
  if (!values) return bridge::describeWindows(std::nullopt);
  return bridge::describeWindows(
      bridge::WindowsVersion{values->productName, values->displayVersion, values->currentBuild});
}
#else
std::string systemName() {
  // A file that cannot be read becomes empty text, so the caller still gets a description and no
  // error.
  auto text = files::readAll("/etc/os-release");
  return bridge::describeOsRelease(text ? *text : std::string());
}
#endif

}  // namespace desktop
