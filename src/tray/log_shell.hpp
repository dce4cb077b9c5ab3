#pragma once

#include "common/diag.hpp"
#include "tray/tray.hpp"

namespace tray {

// Linux has no notification icon of this kind to draw; what the icon would
// show goes to the diagnostic log instead, so that the tray's behaviour can
// still be followed.
class LogShell final : public Shell {
 public:
  explicit LogShell(diag::Log& log) : log_(log) {}
  void setTip(const std::string& text) override;
  void setIcon(bool connected) override;
  void setBadge(bool connected, const std::string& description) override;
  void balloon(const std::string& title, const std::string& text, BalloonKind kind) override;

 private:
  diag::Log& log_;
};

}  // namespace tray
