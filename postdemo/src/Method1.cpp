// The high-level way: one POST through lwHTTPClient.
#include "DispClientError.h"
#include "DispHeading.h"
#include "DispResponse.h"
#include "PostDemo.h"
#include "lwConsole.h"
#include "lwForm.h"
#include "lwHTTPClient.h"

#include <optional>

namespace {
// No port and a lower-case path: the request goes out with Host "localhost" and target "/login",
// unlike METHOD2's "localhost:80" and "/Login".
constexpr const char* kLoginAddress = "http://localhost/login";
}

bool METHOD1(const LoginSettings& login) {
  DISPHEADING("Method 1: using higher level lwHTTPClient class");

  lwHTTPClient client;
  client.LogResponse = true;
  const lwForm form = LoginForm(login);
  LineOut("executing HTTP request...");
  const auto response = client.Execute(kLoginAddress, std::nullopt, form);
  // An empty result carries no reason itself, so the client, which holds the error, is handed on
  // for display.
  if (!response) {
    DISPCLIENTERROR(client);
    return false;
  }
  DISPRESPONSE(*response, CookiesLine::Shown);
  return true;
}
