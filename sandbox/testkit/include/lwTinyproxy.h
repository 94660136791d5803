// Debian's tinyproxy run for one test: a real HTTP proxy (absolute-form requests and CONNECT
// tunnels) on a free loopback port, optionally asking for Basic credentials.
#pragma once

#include <memory>
#include <string>

namespace lwtest {

class Tinyproxy {
 public:
  struct Options {
    std::string user;      // with a password: clients must send these credentials
    std::string password;
  };

  // nullptr with a message on stderr when tinyproxy does not come up within 20 s. Start it
  // from a thread that outlives it (see PeerProcess).
  static std::unique_ptr<Tinyproxy> Start(Options options = {});
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  int Port() const;
  std::string Address() const;  // "127.0.0.1:<port>"
  std::string Log() const;      // tinyproxy's log so far

 private:
  struct Impl;
  explicit Tinyproxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lwtest
