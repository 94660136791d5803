// A scripted WebSocket server on a free loopback port, for what real servers will not do: bad
// frames, odd handshake answers, close codes no peer may send, a line held open after the close
// frames, a reader that stalls or reads slowly.
//
// It takes connections one after the other. On each it reads the upgrade request and records
// its Sec-WebSocket-Key, sends the answer (a right 101 unless told otherwise), then the given
// bytes, and then acts by its ending. Whatever the client sends is parsed as client frames and
// recorded (opcode, mask key, unmasked payload), so a test can check what went out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lwtest {

class WebSocketPeer {
 public:
  enum class Ending {
    Drop,             // closes the connection right after the bytes
    CloseAfterFrame,  // waits for the client's next frame (its close, say), then closes
    Hold,             // reads and records frames and keeps the connection open
    AnswerCloseHold,  // as Hold, and answers a close frame with one of close_answer's code
    Stall,            // reads nothing more and keeps the connection open
    ReadSlowly,       // reads at read_rate bytes a second and records frames
  };

  struct Options {
    // The answer's status line after "HTTP/1.1 ".
    std::string status = "101 Switching Protocols";
    // Upgrade, Connection and the right Sec-WebSocket-Accept in the answer.
    bool upgrade_headers = true;
    std::string extra_headers;  // more header lines, each ending in CR LF
    std::string after_handshake;  // bytes sent right after the answer
    std::string after_pause;      // bytes sent 100 ms after those (a frame split across reads)
    Ending ending = Ending::CloseAfterFrame;
    size_t read_rate = 0;    // for ReadSlowly: bytes a second
    int receive_buffer = 0;  // SO_RCVBUF of each connection (0: the system's)
    int close_answer = 1000;  // for AnswerCloseHold
  };

  struct ClientFrame {
    int opcode = 0;
    bool fin = false;
    bool masked = false;
    uint32_t mask = 0;
    std::string payload;  // unmasked
  };

  explicit WebSocketPeer(Options options);
  ~WebSocketPeer();  // ends the script and closes every connection
  WebSocketPeer(const WebSocketPeer&) = delete;
  WebSocketPeer& operator=(const WebSocketPeer&) = delete;

  int Port() const;  // 0 when it could not listen
  std::string Address(const std::string& path = "/peer") const;  // "ws://127.0.0.1:<port><path>"

  std::vector<std::string> Keys() const;  // the Sec-WebSocket-Key of each connection, in order
  std::vector<ClientFrame> Frames() const;  // every client frame so far, all connections
  size_t FrameCount() const;
  int Connections() const;

  // One unmasked frame as a server sends it; first_byte_bits holds FIN and the RSV bits.
  static std::string Frame(int opcode, const std::string& payload, int first_byte_bits = 0x80);
  // A close frame with the code and the reason.
  static std::string CloseFrame(int code, const std::string& reason = "");
  // The Sec-WebSocket-Accept value for a key.
  static std::string AcceptFor(const std::string& key);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lwtest
