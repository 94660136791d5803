/*
 * Turns the error state a failed request leaves in the client into one message box.
 */
#include "DispClientError.h"

#include "lwConsole.h"
#include "lwHTTPClient.h"

void DISPCLIENTERROR(const lwHTTPClient& client) {
  MsgBox("Error:" + lwValueText(client.ErrorCode()) + "\n" + client.ErrorMessage() + "\n" +
         client.ErrorSource());
}
