#include "corecfg/endpoints.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

TEST(Endpoints, CheckUrlFollowsTheEnvironment) {
  setEnv(corecfg::kCheckURLVariable, "http://127.0.0.1:9/generate_204");
  EXPECT_EQ(corecfg::checkURL(), "http://127.0.0.1:9/generate_204");
  setEnv(corecfg::kCheckURLVariable, "");
  EXPECT_EQ(corecfg::checkURL(), corecfg::kDefaultCheckURL);
  setEnv(corecfg::kCheckURLVariable, "http://127.0.0.1:9/generate_204");
}

}  // namespace
