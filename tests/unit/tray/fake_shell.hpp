/*
 * A tray::Shell for tests in which each call appends to shown, so the order of calls can be
 * compared as a list of strings. Tests clear the list between steps, or take only the balloons
 * when the redraws do not matter.
 */
#pragma once

#include <string>
#include <vector>

#include "tray/tray.hpp"

namespace testing_support {

// Writes down what the tray would show, one short line per call.
class FakeShell final : public tray::Shell {
 public:
  std::vector<std::string> shown;
  void setTip(const std::string& text) override { shown.push_back("tip " + text); }
  void setIcon(bool connected) override { shown.push_back(connected ? "icon on" : "icon off"); }
  void setBadge(bool connected, const std::string& description) override {
    shown.push_back(std::string(connected ? "badge on " : "badge off ") + description);
  }
  void balloon(const std::string& title, const std::string& text, tray::BalloonKind kind) override {
    shown.push_back(std::string(kind == tray::BalloonKind::Warning ? "warning " : "info ") + title + " / " + text);
  }
  void textsChanged() override { shown.push_back("texts"); }
  // The kind at the start of a line marks a balloon; the other calls put their own word first, so
  // their texts cannot be mistaken for one.
  std::vector<std::string> balloons() const {
    std::vector<std::string> out;
    for (const auto& s : shown)
      if (s.starts_with("warning ") || s.starts_with("info ")) out.push_back(s);
    return out;
  }
};

}  // namespace testing_support
