#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A control-channel name private to one test: a socket in `dir` on Linux, a
// pipe name carrying the process id and a counter on Windows.
std::string testChannelName(const TempDir& dir);

// True inside Wine, where a few Windows guarantees are not kept.
bool runningUnderWine();

}  // namespace testing_support
