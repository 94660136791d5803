// What the library itself sees of an lwSSLContext.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "lwErrorState.h"
#include "lwSSLContext.h"

struct lwSSLContext::Impl {
  std::unique_ptr<boost::asio::ssl::context> context;  // owns the SSL_CTX; null when unusable
  bool destroyed = false;
  std::string whyUnusable;  // set when New() could not make the context
  lw::detail::lwErrorState error;

  // Why a connection cannot use this context; empty when it can.
  std::string UnusableReason() const;
};
