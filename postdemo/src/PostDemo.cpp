// postdemo's entry: choose the way of posting from the command line and run it.
#include "PostDemo.h"

#include "lwConsole.h"

namespace {

// --help and -h show what the command line takes; any other first argument is a selector.
bool WantsUsage(const lwArgs& args) { return args[0] == "--help" || args[0] == "-h"; }

void ShowUsage() {
  LineOut("USAGE: postdemo [2]");
  LineOut();
  LineOut("  Posts the demo login (UID, PWD from " + LoginSettingsPath() + ")");
  LineOut("  to http://localhost/login, the web server on port 80 of this machine:");
  LineOut("  through lwHTTPClient, or with 2 over an lwSocket with a hand-built request.");
  LineOut();
  LineOut("In a terminal it shows the response in a viewer (ESC closes it); piped, it writes it");
  LineOut("as plain text.");
  WaitKey();
}

}  // namespace

bool SelectsRawSocket(const std::optional<std::string>& selector) {
  // Only spaces are blanks (lwBlanks.h): "\t2" selects nothing.
  return lwTrimBlanks(selector.value_or("1")) == "2";
}

bool POSTLOGIN(const std::optional<std::string>& selector) {
  // The password is a setting, never a literal here; without it there is nothing to post.
  std::string error;
  const std::optional<LoginSettings> login = LoadLoginSettings(LoginSettingsPath(), error);
  if (!login) {
    MsgBox("Unable to read the login settings (UID and PWD):\n" + error);
    return false;
  }
  return SelectsRawSocket(selector) ? METHOD2(*login) : METHOD1(*login);
}

void MAIN(const lwArgs& args) {
  if (WantsUsage(args)) {
    ShowUsage();
    return;
  }
  POSTLOGIN(args[0]);
}
