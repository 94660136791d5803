// Small helpers the HTTP client's tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "lwNetError.h"
#include "lwSSLContext.h"
#include "lwTestKit.h"

namespace lwclienttest {

inline int Code(lwNetError error) { return static_cast<int>(error); }

// A TLS context that trusts the sandbox CA (the test servers' certificates), as well as the
// system's.
inline std::shared_ptr<lwSSLContext> TrustingSandbox(int selector = lwSSLContext::kTlsClient) {
  auto context = lwSSLContext::New(selector);
  EXPECT_TRUE(context->LoadVerifyFile(lwtest::CaFile())) << context->ErrorMessage();
  return context;
}

// Sets (or with nullptr unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An HTTP reply with a Content-Length body.
inline std::string Reply(const std::string& statusLine, const std::string& fields,
                         const std::string& body = "") {
  return "HTTP/1.1 " + statusLine + "\r\n" + fields + "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

inline std::string Local(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace lwclienttest
