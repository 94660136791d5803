// postdemo's entry: choose the way of posting from the command line and run it.
#include "PostDemo.h"

#include "lwConsole.h"

#include <cctype>
#include <string_view>

bool SelectsRawSocket(const std::optional<std::string>& selector) {
  std::string_view text = selector ? std::string_view(*selector) : std::string_view("1");
  // Only the space character is a blank: "\t2" selects nothing.
  const auto isBlank = [](char c) { return c == ' '; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text == "2";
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
