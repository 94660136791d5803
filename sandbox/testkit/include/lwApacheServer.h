// Debian's apache2 run for one test, on a configuration of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lwtest {

// apache2 on a free loopback port (plain HTTP), its own configuration and files in a fresh
// directory: /digest/ asks for Digest authentication (mod_auth_digest, MD5, qop=auth) of
// kUser with kPassword in realm kRealm and serves /digest/secret.txt ("digest secret\n");
// /basic/secret.txt the same with Basic; /dav/ takes PUT and DELETE (mod_dav). Start() returns
// nullptr, with apache's log on stderr, when it does not come up. Start it from a thread that
// outlives it.
class ApacheServer {
 public:
  static constexpr const char* kUser = "mufasa";
  static constexpr const char* kPassword = "Circle of Life";
  static constexpr const char* kRealm = "loomwire tests";

  static std::unique_ptr<ApacheServer> Start();
  ~ApacheServer();
  ApacheServer(const ApacheServer&) = delete;
  ApacheServer& operator=(const ApacheServer&) = delete;

  int Port() const;
  std::string Url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path
  std::string RootDir() const;

 private:
  struct Impl;
  explicit ApacheServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lwtest
