// The low-level way: connect a socket, build the request by hand, read the reply on the socket.
#include "DispHeading.h"
#include "DispResponse.h"
#include "PostDemo.h"
#include "lwConsole.h"
#include "lwForm.h"
#include "lwHTTPRequest.h"
#include "lwHTTPResponse.h"
#include "lwSocket.h"

#include <memory>
#include <string>

namespace {

constexpr const char* kHost = "localhost";
constexpr int kPort = 80;
constexpr const char* kPath = "/Login";

// These are the Linux values of AF_INET and SOCK_STREAM; with them, protocol 0 selects TCP.
constexpr int kFamilyIPv4 = 2;
constexpr int kTypeStream = 1;
constexpr int kDefaultProtocol = 0;

// Gives the number and its text, as in "111 (Connection refused)" when nothing listens on the
// port.
std::string CodeAndText(const lwSocket& socket) {
  return std::to_string(socket.ErrorCode()) + " (" + socket.ErrorText(socket.ErrorCode()) + ")";
}

}  // namespace

bool METHOD2(const LoginSettings& login) {
  DISPHEADING("Method 2: using low level socket and HTTP request/response objects");

  const std::shared_ptr<lwSocket> socket = lwSocket::New(kFamilyIPv4, kTypeStream, kDefaultProtocol);
  if (socket->ErrorCode() > 0) {
    MsgBox("Unable to create a socket!\nError code: " + CodeAndText(*socket));
    return false;
  }
  if (!socket->Connect(kHost, kPort)) {
    // The message reads the error from the socket, so it is built and shown before destroy().
    MsgBox(std::string("Unable to connect to: ") + kHost + "\nError code: " + CodeAndText(*socket));
    socket->destroy();
    return false;
  }
  LineOut("connected to: ", socket->RemoteName(), ", address:", lwSocket::InetNtoA(socket->RemoteAddr()),
          ", port:", std::to_string(socket->RemotePort()));

  // Request and response share the one socket, so the reply is read from the connection the
  // request was written to.
  lwHTTPRequest request(socket);
  lwHTTPResponse response(socket);
  request.Command = "POST";
  // One request is all this connection carries, so it does not ask the server to keep it open.
  request.KeepAlive(false);
  // The port is written out although 80 is the default for HTTP, giving "localhost:80".
  request.Host(std::string(kHost) + ":" + std::to_string(kPort));
  request.Path(kPath);
  request.Content = LoginForm(login);

  LineOut("sending HTTP request...");
  // Only -1 is treated as failure; any other result goes on to wait for the reply.
  if (request.send() == -1) {
    MsgBox("An error occurred trying to send request to HTTP server!\nError code: " +
           std::to_string(socket->ErrorCode()) + "\n" + socket->ErrorText(socket->ErrorCode()));
    socket->destroy();
    return false;
  }
  LineOut("sent: " + std::to_string(socket->BytesSent()) + " bytes");
  LineOut();
  LineOut("waiting for reply...");
  // A server that closes without answering ends up here, after the rows above have already been
  // written.
  if (!response.Recv()) {
    MsgBox("No reply from HTTP server, connection has been dropped!");
    socket->destroy();
    return false;
  }

  // The connection stays open while the response is on screen.
  DISPRESPONSE(response, CookiesLine::Shown);
  socket->destroy();
  return true;
}
