// fetchdemo's built-in settings.
#pragma once

// Fetched when no address is given. A reserved name (RFC 2606), so that a first run never
// reaches a stranger's server; it belongs to the project in spirit and resolves nowhere.
inline constexpr const char* kDefaultAddress = "http://www.loomwire.example/";
