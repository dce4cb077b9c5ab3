#include "servicectl/elevate.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/text.hpp"

namespace servicectl {

base::MaybeError elevateInstall(platform::ServiceControl& control, const SelfPath& selfPath) {
  auto self = selfPath();
  if (!self) return self.error();
  auto program = text::pathFromUtf8(*self).parent_path() / text::pathFromUtf8(platform::kServiceProgramFile);
  // Checked before the prompt: asking for rights to run nothing would only puzzle the user.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec))
    return base::Error("рядом с программой нет " + std::string(platform::kServiceProgramFile));
  auto failed = control.runElevated(text::pathToUtf8(program), {"install"});
  if (!failed) return std::nullopt;
  if (failed->fault == platform::ControlFault::Cancelled)
    return base::Error("Windows не дала прав — без них службу не поставить");
  return failed->error;
}

void installService(platform::ServiceControl& control) {
  auto err = elevateInstall(control);
  if (!err) return;
  std::cerr << err->text() << '\n';
  std::exit(1);
}

}  // namespace servicectl
