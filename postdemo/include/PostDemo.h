// postdemo: posts the demo login form to the web server on this machine, either through the
// high-level HTTP client or over a socket with hand-built request and response objects.
#pragma once

#include <optional>
#include <string>

class lwForm;

// The demo user id and password, read from postdemo.settings (see LoginSettingsPath).
struct LoginSettings {
  std::string userId;
  std::string password;
};

// Reads the settings UID and PWD (lwSettingsFile); absent when the file cannot be read, is
// malformed or lacks either, with `error` saying which ("FILE:LINE: reason").
std::optional<LoginSettings> LoadLoginSettings(const std::string& path, std::string& error);

// postdemo.settings of the running program (lwSettingsFile::ProgramSettingsPath): beside it
// in the build tree, under etc/loomwire when installed.
std::string LoginSettingsPath();

// The login form both ways post: UID, then PWD.
lwForm LoginForm(const LoginSettings& login);

// The raw-socket way runs for the selector "2" (blanks around it allowed), the client otherwise.
bool SelectsRawSocket(const std::optional<std::string>& selector);

// Posts through the selected way; returns that way's result.
bool POSTLOGIN(const std::optional<std::string>& selector);

// Posts through lwHTTPClient to http://localhost/login. True when a response was shown.
bool METHOD1(const LoginSettings& login);

// Posts over an lwSocket to localhost:80, path /Login. True when a response was shown.
bool METHOD2(const LoginSettings& login);
