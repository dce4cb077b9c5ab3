#include "desktop/open_url.hpp"

#include "platform/launch_url.hpp"

namespace desktop {

base::MaybeError open(const std::string& url) {
  if (!url.starts_with("https://")) return base::Error("ссылка не открыта: разрешены только https");
  return platform::launchUrl(url);
}

}  // namespace desktop
