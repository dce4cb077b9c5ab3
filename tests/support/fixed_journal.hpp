#pragma once

#include <string>
#include <vector>

#include "journal/journal.hpp"

namespace testing_support {

// A journal (and its diagnostic log) whose clock always reads 07.03 14:05:09.
struct FixedJournal {
  static constexpr platform::LocalTime kTime{3, 7, 14, 5, 9};
  diag::Log log{[] { return kTime; }};
  journal::Journal journal{log, [] { return kTime; }};

  // The lines without their time.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& l : journal.Read()) out.push_back(l.substr(16));
    return out;
  }
};

}  // namespace testing_support
