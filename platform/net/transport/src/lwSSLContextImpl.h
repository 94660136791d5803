// What the library itself sees of an lwSSLContext.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <memory>
#include <mutex>

#include "lwErrorState.h"
#include "lwSSLContext.h"

struct lwSSLContext::Impl {
  std::unique_ptr<boost::asio::ssl::context> context;  // owns the SSL_CTX; null when unusable
  bool destroyed = false;
  std::string whyUnusable;  // set when New() could not make the context
  lw::detail::lwErrorState error;

  // Why a connection cannot use this context; empty when it can.
  std::string UnusableReason() const;

  // What a layer above keeps with the context for as long as it lives (the HTTP client's kept
  // connections, shared by the clients given this context): made by `make` on first use.
  // Last among the members, so it goes first, while the SSL_CTX is still there.
  std::shared_ptr<void> Shared(const std::function<std::shared_ptr<void>()>& make);
  void DropShared();
  std::mutex sharedMutex;
  std::shared_ptr<void> shared;
};
