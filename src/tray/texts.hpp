#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"

// The tray's texts in the page's language. The page hands over the whole set
// whenever its language changes; a key it leaves out or leaves empty shows
// the built-in Russian text.
namespace tray {

class Texts {
 public:
  // The page's text for `key` when it has a non-empty one, else `builtin`.
  std::string tr(std::string_view key, std::string_view builtin);

  // Replaces the whole set with the JSON object of texts the page sent. Text
  // that is not an object whose members are all texts is refused, and the
  // old set stays.
  base::MaybeError replace(std::string_view json);

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> texts_;
};

// The process-wide set that the tray and the page's binding share.
Texts& texts();

}  // namespace tray
