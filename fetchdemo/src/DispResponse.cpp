// Shows a received response: six (or seven) labelled summary lines and a viewer on the body.
#include "DispResponse.h"

#include "lwConsole.h"
#include "lwHTTPResponse.h"

#include <string>

void DISPRESPONSE(const lwHTTPResponse& response, CookiesLine cookies) {
  // The byte count is written with its leading blanks removed, unlike the other numbers.
  LineOut("received      :", std::to_string(response.BytesReceived), "bytes");
  LineOut("start line    :", response.StartLine);
  LineOut("content type  :", response.ContentType());
  LineOut("content length:", response.ContentLength());
  LineOut("last modified :", response.LastModified());
  if (cookies == CookiesLine::Shown) {
    LineOut("cookies       :", response.GetCookie());
  }
  LineOut();
  LineOut("This is the response content...");

  // The viewer's colour stays in force for the rest of the run; its edits are not used.
  SetColor("w/b");
  TextView(response.Content, Row() + 1, 0, MaxRow(), MaxCol());
}
