// The one fetch of fetchdemo, through the high-level client.
#include "DispClientError.h"
#include "DispHeading.h"
#include "DispResponse.h"
#include "FetchDemo.h"
#include "FetchSettings.h"
#include "lwConsole.h"
#include "lwHTTPClient.h"

// Expects an address that NormaliseAddress has already settled; it is passed on unchanged.
bool METHOD1(const std::string& address) {
  DISPHEADING("Method 1: using higher level lwHTTPClient class");

  lwHTTPClient client;
  // Must come before Execute, which blocks until there is a response or an error.
  client.SetReadTimeout(gReadTimeout);
  LineOut("executing HTTP request...");
  const auto response = client.Execute(address);
  if (!response) {
    // The error is read from the same client that failed, so it must still be alive here.
    DISPCLIENTERROR(client);
    return false;
  }
  DISPRESPONSE(*response, CookiesLine::Hidden);
  return true;
}
