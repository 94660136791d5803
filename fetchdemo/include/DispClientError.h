// The message box of the HTTP demos when lwHTTPClient brings back no response.
#pragma once

class lwHTTPClient;

// One message box: "Error:" and the client's error code in the default number-to-text form
// (right-aligned in ten characters), then its error message and its error source, each on a
// line of its own. Returns when the box is closed.
void DISPCLIENTERROR(const lwHTTPClient& client);
