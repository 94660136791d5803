// The settings-file format: accepted lines, and every error naming its file and line.
#include "lwSettingsFile.h"
#include "lwTempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::string> kAccepted = {"gatewayBaseUrl", "user", "password", "empty"};

TEST(lwSettingsFile, ReadsPairsInOrder) {
  struct Case {
    const char* text;
    Pairs want;
    const char* why;
  } cases[] = {
      {"user = alice\npassword=s3cret\n", {{"user", "alice"}, {"password", "s3cret"}}, "blanks optional"},
      {"  user\t=\t alice  \r\n", {{"user", "alice"}}, "tabs, blanks and CRLF trimmed"},
      {"# comment\n\n   \n  # indented comment\nuser = a", {{"user", "a"}}, "comments, blanks, no final LF"},
      {"gatewayBaseUrl = https://h/p?a=b#frag", {{"gatewayBaseUrl", "https://h/p?a=b#frag"}},
       "value keeps '=' and '#'"},
      {"user = two words inside", {{"user", "two words inside"}}, "inner blanks kept"},
      {"empty =", {{"empty", ""}}, "empty value"},
      {"", {}, "empty file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    lwSettingsFile settings;
    ASSERT_TRUE(settings.Parse(c.text, "x.settings", kAccepted)) << settings.ErrorMessage();
    EXPECT_EQ(settings.Pairs(), c.want);
  }
}

TEST(lwSettingsFile, ErrorsNameFileAndLine) {
  struct Case {
    const char* text;
    const char* message;
    int line;
  } cases[] = {
      {"user = a\n\nno equals sign here\n", "x.settings:3: malformed line, expected 'name = value'", 3},
      {"colour = red\n", "x.settings:1: unknown setting 'colour'", 1},
      {"# c\nUser = a\n", "x.settings:2: unknown setting 'User'", 2},
      {"= value\n", "x.settings:1: malformed line, bad setting name ''", 1},
      {"us er = a\n", "x.settings:1: malformed line, bad setting name 'us er'", 1},
      {"user = a\nuser = b\n", "x.settings:2: setting 'user' is given twice", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    lwSettingsFile settings;
    EXPECT_FALSE(settings.Parse(c.text, "x.settings", kAccepted));
    EXPECT_EQ(settings.ErrorMessage(), c.message);
    EXPECT_EQ(settings.ErrorLine(), c.line);
    EXPECT_EQ(settings.ErrorCode(), 16);
    EXPECT_TRUE(settings.Pairs().empty());
  }
}

TEST(lwSettingsFile, EmptyAcceptListTakesAnyName) {
  lwSettingsFile settings;
  ASSERT_TRUE(settings.Parse("anything = 1\nelse=2", "x", {}));
  EXPECT_EQ(settings.Get("else"), "2");
  EXPECT_EQ(settings.Get("missing"), std::nullopt);
}

TEST(lwSettingsFile, ReadsFileAndReportsUnreadable) {
  const lwtest::TempDir folder("lwSettingsFileTest-");
  ASSERT_FALSE(folder.Path().empty());
  const std::string path = folder.File("a.settings");
  std::ofstream(path) << "user = bob\n";
  lwSettingsFile settings;
  ASSERT_TRUE(settings.Read(path, kAccepted));
  EXPECT_EQ(settings.Get("user"), "bob");

  EXPECT_FALSE(settings.Read(folder.File("missing.settings"), kAccepted));
  EXPECT_EQ(settings.ErrorMessage(), folder.File("missing.settings") + ": cannot be read");
}

TEST(lwSettingsFile, ReadCompleteFailsOnAMissingRequiredSetting) {
  const lwtest::TempDir folder("lwSettingsFileTest-");
  ASSERT_FALSE(folder.Path().empty());
  const std::string path = folder.File("login.settings");
  std::ofstream(path) << "UID=DEMO\n";
  lwSettingsFile settings;
  EXPECT_FALSE(settings.ReadComplete(path, {"UID", "PWD"}));
  EXPECT_EQ(settings.ErrorMessage(), path + ": setting 'PWD' is missing");
  EXPECT_TRUE(settings.Pairs().empty());
  std::ofstream(path, std::ios::app) << "PWD = LOOM\n";
  ASSERT_TRUE(settings.ReadComplete(path, {"UID", "PWD"})) << settings.ErrorMessage();
  EXPECT_EQ(settings.Get("PWD"), "LOOM");
}

// Beside the program in the build tree, under etc/loomwire when installed (/etc/loomwire for
// a program in /usr/bin).
TEST(lwSettingsFile, ProgramSettingsBesideTheProgramElseInTheInstalledFolder) {
  const lwtest::TempDir prefix("lwSettingsFile-prefix-");
  ASSERT_FALSE(prefix.Path().empty());
  std::filesystem::create_directories(prefix.File("bin"));
  const std::string program = prefix.File("bin/postdemo");
  EXPECT_EQ(lwSettingsFile::ProgramSettingsPath(program, "postdemo.settings"),
            prefix.File("etc/loomwire/postdemo.settings"));
  EXPECT_EQ(lwSettingsFile::ProgramSettingsPath("/usr/bin/postdemo", "postdemo.settings"),
            "/etc/loomwire/postdemo.settings");
  std::ofstream(prefix.File("bin/postdemo.settings")) << "UID=A\nPWD=B\n";
  EXPECT_EQ(lwSettingsFile::ProgramSettingsPath(program, "postdemo.settings"),
            prefix.File("bin/postdemo.settings"));
}

}  // namespace
