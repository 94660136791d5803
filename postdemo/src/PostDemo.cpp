// postdemo's entry: choose the way of posting from the command line and run it.
#include "PostDemo.h"

#include "lwConsole.h"

bool SelectsRawSocket(const std::optional<std::string>& selector) {
  // Only spaces are blanks (lwBlanks.h): "\t2" selects nothing.
  return lwTrimBlanks(selector.value_or("1")) == "2";
}

bool POSTLOGIN(const std::optional<std::string>& selector) {
  // The password is a setting, never a literal here; without it there is nothing to post.
  const std::string path = LoginSettingsPath();
  const std::optional<LoginSettings> login = LoadLoginSettings(path);
  if (!login) {
    MsgBox("Unable to read the login settings (UID and PWD) from:\n" + path);
    return false;
  }
  return SelectsRawSocket(selector) ? METHOD2(*login) : METHOD1(*login);
}

void MAIN(const lwArgs& args) { POSTLOGIN(args[0]); }
