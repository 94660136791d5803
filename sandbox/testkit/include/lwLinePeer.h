// A scripted peer for line protocols (FTP's control channel and the like) on a free loopback
// port: the test writes the dialog step by step, the peer plays it on its own thread against
// the client under test, and the test then asks whether the client kept to it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lwtest {

class LinePeer {
 public:
  // One step of the dialog. Steps that talk (Send, SendRaw, Expect, ExpectAny) run on the
  // current connection and wait for the next one when there is none; Drop and Reset end it.
  struct Step {
    enum class Kind { Send, SendRaw, Expect, ExpectAny, Delay, Drop, Reset };
    Kind kind;
    std::string text;                    // the line (without CR LF), the bytes, or the expected
                                         // line or prefix
    std::chrono::milliseconds delay{0};  // for Delay
  };
  static Step Send(std::string line);       // the line and CRLF
  static Step SendRaw(std::string bytes);   // exactly these bytes
  // The next line received (without its CR LF) must begin with `line_or_prefix`; a whole line
  // is a prefix of itself.
  static Step Expect(std::string line_or_prefix);
  static Step ExpectAny();                  // the next line, whatever it is
  static Step Delay(std::chrono::milliseconds wait);
  static Step Drop();                       // closes the connection (FIN)
  static Step Reset();                      // aborts the connection (RST)

  struct Options {
    // The longest wait for a connection or for an expected line.
    std::chrono::milliseconds step_wait{10000};
    std::size_t line_limit = 64 * 1024;  // a longer line fails the script
  };

  // Listens at once and plays the script on its own thread. After the last step the peer
  // keeps the connection open, still recording lines, until it is destroyed.
  explicit LinePeer(std::vector<Step> script);
  LinePeer(std::vector<Step> script, Options options);
  ~LinePeer();  // ends the script and closes every connection
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;

  int Port() const;  // 0 when it could not listen
  std::string Address() const;  // "127.0.0.1:<port>"

  // Waits until the script has ended (or the wait is over); true when it ran to its end and
  // every expectation held. Failure() then says what went wrong and at which step.
  bool WaitDone(std::chrono::milliseconds wait = std::chrono::seconds(20));
  std::string Failure() const;
  // Every line received so far, on every connection, in order (without CR LF).
  std::vector<std::string> Received() const;
  int Connections() const;  // connections accepted so far

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lwtest
