// The one fetch of fetchdemo, through the high-level client.
#include "DispResponse.h"
#include "FetchDemo.h"
#include "lwConsole.h"
#include "lwHTTPClient.h"

bool METHOD1(const std::string& address) {
  const std::string kept = SetColor("r+/n");
  Out("Method 1: using higher level lwHTTPClient class");
  SetColor(kept);

  lwHTTPClient client;
  LineOut("executing HTTP request...");
  const auto response = client.Execute(address);
  if (!response) {
    MsgBox("Error:" + lwValueText(client.ErrorCode()) + "\n" + client.ErrorMessage() + "\n" +
           client.ErrorSource());
    return false;
  }
  DISPRESPONSE(*response, CookiesLine::Hidden);
  return true;
}
