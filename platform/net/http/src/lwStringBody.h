// A Beast body that collects the payload in a std::string, filled by appending (Beast's
// string_body resizes first, writing every byte twice). Memory follows what arrives, not what
// the head announces: the buffer starts at no more than kBodyFirstReserve, and only once that
// much has arrived does it take the announced length, in one step (so a big body is copied
// once, its first MiB, and never again).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <algorithm>
#include <cstdint>
#include <string>

#include "lwLimits.h"

namespace lw::detail {

// Large bodies ask the kernel for huge pages: a quarter-gigabyte body otherwise costs tens of
// thousands of page faults, more than the copy itself.
void lwAdviseLargeBuffer(void* data, size_t size);

struct lwStringBody {
  using value_type = std::string;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      ec = {};
      if (!length) return;
      if (*length > body_.max_size()) {
        ec = boost::beast::http::error::buffer_overflow;
        return;
      }
      announced_ = static_cast<size_t>(*length);
      body_.reserve(std::min(announced_, kBodyFirstReserve));
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      std::size_t total = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers); ++it) {
        const boost::asio::const_buffer piece(*it);
        if (piece.size() > body_.max_size() - body_.size()) {
          ec = boost::beast::http::error::buffer_overflow;
          return total;
        }
        if (body_.size() + piece.size() > body_.capacity() && announced_ > body_.capacity()) {
          body_.reserve(announced_);
          lwAdviseLargeBuffer(body_.data(), body_.capacity());
        }
        body_.append(static_cast<const char*>(piece.data()), piece.size());
        total += piece.size();
      }
      return total;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    size_t announced_ = 0;  // the Content-Length, when the head gave one
  };
};

}  // namespace lw::detail
