// The response display shared by fetchdemo and postdemo: a labelled summary of an HTTP
// response, then a text viewer on its body below it.
#pragma once

class lwHTTPResponse;

// postdemo shows one more summary line than fetchdemo: the cookies the response sets.
enum class CookiesLine { Hidden, Shown };

// Writes the summary lines, sets the colour "w/b" and opens the viewer on the body from the row
// below the cursor to the bottom of the window. Returns when the user leaves the viewer.
void DISPRESPONSE(const lwHTTPResponse& response, CookiesLine cookies);
