// wschat's built-in settings.
#pragma once

// Used when no address is given: the project's echo service. A reserved name (RFC 2606), so a
// first run never reaches a stranger's server; ./dev demo passes the sandbox's echo address.
inline constexpr const char* kDefaultEchoAddress = "ws://echo.loomwire.example/echo";
