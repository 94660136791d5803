// The server's TLS certificate and key, replaceable while it serves: a reload builds a whole new
// context and swaps it in, so new connections get the new certificate while open ones keep the
// context their OpenSSL session already holds a reference to. A reload that fails leaves the
// current one in place.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <mutex>
#include <string>

namespace lw::detail {

class TlsContexts {
 public:
  // From the owner's thread: loads the chain and key (PEM) into a new context; true and in use
  // from the next connection on, or false with `error` naming the file at fault.
  bool Load(const std::string& certFile, const std::string& keyFile, std::string& error);
  // From any thread: the context for a new connection (null before the first Load).
  std::shared_ptr<boost::asio::ssl::context> Current() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<boost::asio::ssl::context> current_;
};

}  // namespace lw::detail
