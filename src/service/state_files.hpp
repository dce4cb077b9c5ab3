#pragma once

#include <filesystem>

#include "common/proto.hpp"

// The service's two small files in its data folder: the kill-switch setting,
// and the last successful "connect" for bringing a tunnel back after a restart.
namespace service {

class StateFiles {
 public:
  explicit StateFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path settingsPath() const { return folder_ / "service.json"; }
  std::filesystem::path resumePath() const { return folder_ / "resume.json"; }

  // False on any failure: missing, unreadable, not an object, key missing or not a boolean.
  bool loadSettings() const;
  void saveSettings(bool killSwitch) const;

  // The record holds the user's id, so only SYSTEM and Administrators (root on
  // Linux) may read it.
  void saveResume(const proto::Command& command) const;
  bool resumeExists() const;
  void clearResume() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace service
