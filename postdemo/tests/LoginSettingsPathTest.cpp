// Where postdemo looks for its login settings: beside it in the build tree, under etc/ when
// installed.
#include "PostDemo.h"
#include "lwTempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(LoginSettingsPath, BesideTheProgramWhenThereElseTheInstalledSettingsFolder) {
  lwtest::TempDir prefix("postdemo-prefix-");
  ASSERT_FALSE(prefix.Path().empty());
  std::filesystem::create_directories(prefix.File("bin"));
  const std::string program = prefix.File("bin/postdemo");
  EXPECT_EQ(LoginSettingsPathFor(program), prefix.File("etc/loomwire/postdemo.settings"));
  EXPECT_EQ(LoginSettingsPathFor("/usr/bin/postdemo"), "/etc/loomwire/postdemo.settings");
  std::ofstream(prefix.File("bin/postdemo.settings")) << "UID=A\nPWD=B\n";
  EXPECT_EQ(LoginSettingsPathFor(program), prefix.File("bin/postdemo.settings"));
}

}  // namespace
